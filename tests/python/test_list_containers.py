"""VectorStr and VectorElement: list behaviour, slices, deletion with steps, iteration while changing."""

import gc
import unittest

import velorin_tessalink_py as vt


def texts(n):
    return ["item%d" % i for i in range(n)]


def elements(n):
    return [vt.Element() for _ in range(n)]


class ListBehaviourMixin:
    """Runs against both list classes: make(n) gives the Python items, List is the class."""

    def fresh(self, n=5):
        items = self.make(n)
        return items, self.List(items)

    def assertItems(self, values, expected):
        self.assertEqual(len(values), len(expected))
        for got, want in zip(values, expected):
            self.assertTrue(got is want or got == want, (got, want))

    def test_slice_deletion_with_every_step(self):
        cases = [(slice(None, None, 2), [1, 3]), (slice(None, None, -1), []), (slice(None, None, -2), [1, 3]),
                 (slice(1, 4), [0, 4]), (slice(4, 0, -3), [0, 2, 3]), (slice(-2, None), [0, 1, 2]),
                 (slice(3, 1), [0, 1, 2, 3, 4]), (slice(None, None, 7), [1, 2, 3, 4]),
                 (slice(None, None, -7), [0, 1, 2, 3])]
        for index, remaining in cases:
            items, values = self.fresh()
            del values[index]
            self.assertItems(list(values), [items[i] for i in remaining])
            reference = list(range(5))
            del reference[index]
            self.assertEqual(reference, remaining, index)

    def test_slices_read_and_assign(self):
        items, values = self.fresh()
        reverse = values[::-1]
        self.assertIsInstance(reverse, self.List)
        self.assertItems(list(reverse), items[::-1])
        reverse.clear()
        self.assertEqual(len(values), 5)
        values[::2] = self.List(self.make(3))
        with self.assertRaisesRegex(RuntimeError, "^Left and right hand size of slice assignment have different "
                                                  "sizes!$"):
            values[0:2] = self.List(self.make(1))
        with self.assertRaises(TypeError):
            values[0:2] = self.make(2)
        self.assertItems(list(values)[1::2], [items[1], items[3]])

    def test_indices_and_insert_bounds(self):
        items, values = self.fresh(3)
        self.assertTrue(values[-1] is items[-1] or values[-1] == items[-1])
        for bad in (3, -4):
            with self.assertRaises(IndexError):
                values[bad]
            with self.assertRaises(IndexError):
                del values[bad]
        with self.assertRaises(IndexError):
            values.insert(4, items[0])
        with self.assertRaises(IndexError):
            values.insert(-4, items[0])
        extra = self.make(2)
        values.insert(3, extra[0])
        values.insert(-1, extra[1])
        self.assertItems(list(values), items + [extra[1], extra[0]])
        self.assertItems([values.pop(), values.pop(0)], [extra[0], items[0]])
        with self.assertRaises(IndexError):
            self.List().pop()

    def test_iteration_while_the_list_changes(self):
        items, values = self.fresh(3)
        seen = []
        for item in values:
            seen.append(item)
            if len(values) < 6:
                values.append(self.make(1)[0])
        self.assertEqual(len(seen), 6)
        iterator = iter(values)
        next(iterator)
        values.clear()
        with self.assertRaises(StopIteration):
            next(iterator)
        values.extend(self.List(self.make(2)))
        with self.assertRaises(StopIteration):
            next(iterator)  # an exhausted iterator stays exhausted

    def test_iterator_keeps_its_list_alive(self):
        items = self.make(2)
        iterator = iter(self.List(items))
        gc.collect()
        self.assertItems(list(iterator), items)

    def test_extend_with_itself_and_with_iterables(self):
        items, values = self.fresh(3)
        values.extend(values)
        self.assertItems(list(values), items + items)
        before = list(values)
        with self.assertRaisesRegex(RuntimeError, "^Unable to cast Python instance of type <class 'int'> to C\\+\\+ "
                                                  "type '"):
            values.extend(self.make(2) + [1])
        self.assertItems(list(values), before)

    def test_equality_and_hash(self):
        items, values = self.fresh(2)
        self.assertEqual(values, self.List(items))
        self.assertNotEqual(values, items)
        self.assertNotEqual(values, self.List(items[::-1]))
        with self.assertRaises(TypeError):
            hash(values)
        self.assertEqual(repr(self.List()), self.List.__name__ + "[]")
        self.assertEqual(self.List.__doc__, self.List.__name__)
        self.assertFalse(self.List())
        self.assertTrue(values)


class VectorStrTest(ListBehaviourMixin, unittest.TestCase):
    List = vt.VectorStr
    make = staticmethod(texts)

    def test_texts(self):
        self.assertEqual(list(vt.VectorStr("abc")), ["a", "b", "c"])
        values = vt.VectorStr(["b", "a", "b"])
        self.assertEqual((values.count("b"), "a" in values, "z" in values), (2, True, False))
        values.remove("b")
        self.assertEqual(list(values), ["a", "b"])
        with self.assertRaises(ValueError):
            values.remove("z")
        with self.assertRaises(TypeError):
            values.append(1)
        self.assertEqual(repr(values), "VectorStr[a, b]")
        with self.assertRaisesRegex(RuntimeError, "^Unable to cast Python instance of type <class 'int'>"):
            vt.VectorStr(["a", 3])


class VectorElementTest(ListBehaviourMixin, unittest.TestCase):
    List = vt.VectorElement
    make = staticmethod(elements)

    def test_elements_are_equal_only_to_themselves(self):
        element = vt.Element()
        values = vt.VectorElement([element])
        twin = vt.Element()
        self.assertEqual((values.count(element), element in values, twin in values, values.count(twin)),
                         (1, True, False, 0))
        with self.assertRaises(ValueError):
            values.remove(twin)
        values.remove(element)
        self.assertEqual(len(values), 0)
        with self.assertRaises(TypeError):
            values.append("not an element")

    def test_empty_references(self):
        values = vt.VectorElement([None])
        self.assertEqual(len(values), 1)
        self.assertIsNone(values[0])
        self.assertEqual(values.count(None), 1)
        self.assertTrue(repr(values).startswith("VectorElement["))


if __name__ == "__main__":
    unittest.main()
