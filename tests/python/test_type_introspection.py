"""The element family browsed from IntrospectType, in the mode given on the command line
(TYPE_INTROSPECTION by default; FULL_ACTIVE_STATIC joins a domain, so it runs in a loopback-only namespace)."""

import gc
import sys
import unittest

import velorin_tessalink_py as vt
import vt_support as support

K = vt.ElementTypeKind
CLASS_OF = {K.STRUCTURE: vt.StructureElement, K.ARRAY: vt.CollectionElement, K.SEQUENCE: vt.CollectionElement,
            K.STRING: vt.StringElement, K.WSTRING: vt.StringElement, K.ENUMERATION: vt.EnumElement,
            K.UNION: vt.UnionElement}


MODE = vt.TYPE_INTROSPECTION


class IntrospectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = support.start_engine(MODE, support.DDS_DATA, participant="PlantParticipants::Station")

    @classmethod
    def tearDownClass(cls):
        cls.engine.Shutdown()

    def by_path(self, info):
        return {element.fullName: element for element in info.structure}

    def test_every_element_comes_out_as_the_class_of_its_kind(self):
        info = self.engine.IntrospectType("Plant::Status")
        self.assertIsInstance(info, vt.TypeInfo)
        self.assertGreater(len(info.structure), 0)
        for element in info.structure:
            self.assertIs(type(element), CLASS_OF.get(element.typeKind, vt.Element), element.name)
        self.assertEqual((type(info.structure[0]), info.structure[0].dataTypeName),
                         (vt.StructureElement, "Plant::Status"))
        members = self.by_path(info)
        self.assertEqual((members["where.x"].typeKind, members["where.x"].level, list(members["where.x"].nestedName)),
                         (K.FLOAT_64, members["where"].level + 1, ["where", "x"]))
        self.assertEqual(members["id"].typeKind, K.INT_32)
        self.assertTrue(members["id"].isKey)
        self.assertEqual(members["where"].dataTypeName, "Plant::Position")
        self.assertEqual(members["name"].length, 32)
        self.assertEqual([(e.name, e.value) for e in members["mode"].enumMembers], [("IDLE", 1), ("RUNNING", 5)])
        self.assertEqual((members["readings"].typeKind, members["readings"].length,
                          members["readings"].contentTypeKind), (K.SEQUENCE, 4, K.INT_16))
        self.assertEqual(members["limits"].typeKind, K.ARRAY)
        self.assertEqual((type(members["command"]), members["command"].dataTypeName),
                         (vt.UnionElement, "Plant::Command"))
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
    if len(sys.argv) > 1 and sys.argv[1] in vt.EngineOperationMode.__members__:
        MODE = vt.EngineOperationMode.__members__[sys.argv.pop(1)]
    unittest.main()
