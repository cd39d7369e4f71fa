"""TYPE_INTROSPECTION from Python: the element family browsed from IntrospectType."""

import gc
import unittest

import velorin_tessalink_py as vt
import vt_support as support

K = vt.ElementTypeKind
CLASS_OF = {K.STRUCTURE: vt.StructureElement, K.ARRAY: vt.CollectionElement, K.SEQUENCE: vt.CollectionElement,
            K.STRING: vt.StringElement, K.WSTRING: vt.StringElement, K.ENUMERATION: vt.EnumElement,
            K.UNION: vt.UnionElement}


class IntrospectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = support.start_engine(vt.TYPE_INTROSPECTION, support.DDS_DATA)

    @classmethod
    def tearDownClass(cls):
        cls.engine.Shutdown()

    def by_name(self, info):
        return {element.name: element for element in info.structure}

    def test_every_element_comes_out_as_the_class_of_its_kind(self):
        info = self.engine.IntrospectType("Plant::Status")
        self.assertIsInstance(info, vt.TypeInfo)
        self.assertGreater(len(info.structure), 0)
        for element in info.structure:
            self.assertIs(type(element), CLASS_OF.get(element.typeKind, vt.Element), element.name)
        members = self.by_name(info)
        self.assertEqual(members["id"].typeKind, K.INT_32)
        self.assertTrue(members["id"].isKey)
        self.assertEqual(members["where"].dataTypeName, "Plant::Position")
        self.assertEqual(members["name"].length, 32)
        self.assertEqual([(e.name, e.value) for e in members["mode"].enumMembers], [("IDLE", 1), ("RUNNING", 5)])
        self.assertEqual((members["readings"].typeKind, members["readings"].length,
                          members["readings"].contentTypeKind), (K.SEQUENCE, 4, K.INT_16))
        self.assertEqual(members["limits"].typeKind, K.ARRAY)
        self.assertIsInstance(members["command"], vt.UnionElement)
        self.assertEqual(type(members["running"]), vt.Element)

    def test_elements_are_shared_with_their_type_info(self):
        info = self.engine.IntrospectType("Plant::Status")
        first = info.structure[0]
        self.assertIs(info.structure[0], first)
        first.userComment = "edited from Python"
        self.assertEqual(info.structure[0].userComment, "edited from Python")
        del info
        gc.collect()
        self.assertEqual(first.userComment, "edited from Python")

    def test_type_list_and_refusals(self):
        names = [t.name for t in self.engine.GetTypesBasicInfo()]
        self.assertIn("Status", names)
        listed = self.engine.GetTypesBasicInfo()
        listed[0].name = "changed"
        self.assertNotEqual(self.engine.GetTypesBasicInfo()[0].name, "changed")
        with self.assertRaises(RuntimeError):
            self.engine.IntrospectType("Plant::Missing")


if __name__ == "__main__":
    unittest.main()
