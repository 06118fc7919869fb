"""len(t) and t[i] answer through direct slots; every outcome must equal the registered methods'."""

import pytest

from conftest import ELEMENT_TYPES, assert_isolated


def outcome(call):
    try:
        return ("value", call())
    except Exception as e:  # noqa: BLE001 - the exception is the outcome
        return (type(e), str(e))


KEYS = [0, 2, 3, 10**6, -1, 2**64, 2**70, True, False, 1.0, "1", None]


@pytest.mark.parametrize("et", ELEMENT_TYPES, ids=[et.name for et in ELEMENT_TYPES])
def test_indexing_and_length_match_the_methods(et):
    t = et.cls([3], et.values(1)[0])
    t[1] = et.values(2)[1]
    assert outcome(lambda: len(t)) == outcome(lambda: t.__len__())
    for key in KEYS:
        assert outcome(lambda: t[key]) == outcome(lambda: t.__getitem__(key)), key
    assert outcome(lambda: t[3]) == (IndexError, "")
    assert t[1] == et.values(2)[1]


def test_numpy_integer_keys_take_the_registered_route(np):
    t = ELEMENT_TYPES[5].cls([4], 7)
    assert t[np.int64(2)] == t.__getitem__(np.int64(2)) == 7
    assert outcome(lambda: t[np.int64(9)]) == outcome(lambda: t.__getitem__(np.int64(9)))


def test_subclass_methods_win():
    class Counted(ELEMENT_TYPES[5].cls):
        def __len__(self):
            return 42

        def __getitem__(self, key):
            return ("mine", key)

    t = Counted([3], 1)
    assert len(t) == 42
    assert t[0] == ("mine", 0)

    class Plain(ELEMENT_TYPES[0].cls):
        pass

    p = Plain([2], 1.5)
    assert len(p) == 2 and p[1] == 1.5


def test_length_follows_shape_changes():
    t = ELEMENT_TYPES[0].cls([2, 3], 0.0)
    t.resize([5])
    assert len(t) == 5
    t.clear()
    assert len(t) == 0
    assert outcome(lambda: t[0]) == (IndexError, "")


def test_unconstructed_instances_are_refused_like_the_methods():
    out = assert_isolated(
        """
        import libVemo
        for name in ["Tensor_float", "Tensor_long long", "Tensor_char"]:
            cls = getattr(libVemo, name)
            t = cls.__new__(cls)
            for call in (lambda: len(t), lambda: t[0], lambda: t[-1]):
                try:
                    call()
                except TypeError:
                    continue
                raise SystemExit("no TypeError from " + name)
        print("ok")
        """
    )
    assert out.strip() == "ok"
