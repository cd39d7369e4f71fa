"""Value classes: defaults, property views and copies, refused values."""

import copy
import gc
import unittest

import velorin_tessalink_py as vt

U32_MAX = 4294967295

DEFAULTS = {
    vt.EngineConfiguration: {
        "engineOperationMode": vt.EngineOperationMode.ACTIVE_DYNAMIC_MONITORING, "threadPoolSize": 1,
        "monitoredInterfaceName": "", "domainId": -1, "domainParticipantName": "", "receiveNotAliveSamples": True,
        "enableJsonOutput": False, "jsonFieldsOrderingFormat": vt.JsonFieldsOrderingFormat.TYPE_BASED_ORDERING,
        "enableMapOutput": False, "enableCSVOutput": False, "CSVOutputPath": "", "enableIDEOutput": False,
        "booleanOutputFormat": vt.BooleanFormat.NUMERIC, "charArrayOutputFormat": vt.CharArrayFormat.BYTE,
        "byteArrayOutputFormat": vt.ByteArrayFormat.ELEMENT, "enumOutputFormat": vt.EnumFormat.VALUE,
        "blobOutputMaxSize": U32_MAX, "parseROS2Constants": False},
    vt.LoggerConfiguration: {"verbosity": vt.LogSeverityLevel.info, "maxFiles": 1, "maxFileSize": U32_MAX,
                             "path": ""},
    vt.TypeBasicInfo: {"name": "", "fullName": ""},
    vt.TypeInfo: {"name": "", "fullName": ""},
    vt.EndpointInfo: dict.fromkeys(["entityName", "parentName", "entityFullName", "topicName", "typeName", "GUID"], ""),
    vt.WriterInfo: dict.fromkeys(["entityName", "parentName", "entityFullName", "topicName", "typeName", "GUID"], ""),
    vt.ReaderInfo: dict.fromkeys(["entityName", "parentName", "entityFullName", "topicName", "typeName", "GUID"], ""),
    vt.Enumerator: {"name": "", "userComment": ""},
    vt.UnionMemberInfo: {"name": "", "contentTypeKindName": "", "userComment": ""},
}


class DefaultsTest(unittest.TestCase):
    def test_every_class_starts_with_the_engine_defaults(self):
        for cls, fields in DEFAULTS.items():
            value = cls()
            for field, expected in fields.items():
                self.assertEqual((field, getattr(value, field)), (field, expected), cls.__name__)
        config = vt.EngineConfiguration()
        self.assertEqual(list(config.ddsConfigurationFilesPath), [])
        self.assertIsInstance(config.ddsConfigurationFilesPath, vt.VectorStr)
        logger = vt.FactoryConfiguration().loggerConfiguration
        self.assertEqual((logger.verbosity, logger.maxFiles, logger.maxFileSize, logger.path),
                         (vt.LogSeverityLevel.info, 1, U32_MAX, ""))
        info = vt.TypeInfo()
        self.assertIsInstance(info.structure, vt.VectorElement)
        self.assertEqual(len(info.structure), 0)

    def test_members_left_unset_by_the_engine_read_as_zero(self):
        self.assertEqual((vt.TypeInfo().isNested, vt.TypeInfo().byteSize, vt.TypeInfo().elementsCount),
                         (False, 0, 0))
        self.assertEqual((vt.Enumerator().value, vt.Enumerator().isDefault), (0, False))
        member = vt.UnionMemberInfo()
        self.assertEqual((member.id, member.label, member.contentTypeKind), (0, 0, vt.ElementTypeKind.NONE))

    def test_constructors_take_no_arguments(self):
        for cls in list(DEFAULTS) + [vt.FactoryConfiguration, vt.DissectedSampleInterface]:
            with self.assertRaises(TypeError, msg=cls.__name__):
                cls(1)


class CopyAndEqualityTest(unittest.TestCase):
    def test_value_objects_compare_by_identity_and_do_not_copy(self):
        for cls in list(DEFAULTS) + [vt.FactoryConfiguration]:
            first, second = cls(), cls()
            self.assertEqual(first, first)
            self.assertNotEqual(first, second, cls.__name__)
            for duplicate in (copy.copy, copy.deepcopy):
                with self.assertRaises(TypeError):
                    duplicate(first)


class PropertyTest(unittest.TestCase):
    def test_unsigned_and_signed_ranges(self):
        config = vt.EngineConfiguration()
        for refused in (-1, U32_MAX + 1, 1.0, "1", None):
            with self.assertRaises(TypeError, msg=repr(refused)):
                config.threadPoolSize = refused
            self.assertEqual(config.threadPoolSize, 1)
        config.threadPoolSize = U32_MAX
        self.assertEqual(config.threadPoolSize, U32_MAX)
        config.domainId = -5
        self.assertEqual(config.domainId, -5)
        for refused in (2 ** 31, -2 ** 31 - 1):
            with self.assertRaises(TypeError):
                config.domainId = refused

    def test_enumeration_properties_are_views_and_take_only_their_enumeration(self):
        config = vt.EngineConfiguration()
        mode = config.engineOperationMode
        config.engineOperationMode = vt.TYPE_INTROSPECTION
        self.assertEqual(mode, vt.EngineOperationMode.TYPE_INTROSPECTION)
        config.engineOperationMode = vt.EngineOperationMode(3)
        self.assertEqual(config.engineOperationMode, vt.RECORD_DISSECTION)
        for refused in (5, vt.ElementTypeKind.NONE, None):
            with self.assertRaises(TypeError):
                config.engineOperationMode = refused
        config.jsonFieldsOrderingFormat = vt.JsonFieldsOrderingFormat.STANDARDIZED_UNORDERED
        self.assertEqual(config.jsonFieldsOrderingFormat, vt.STANDARDIZED_UNORDERED)
        with self.assertRaises(TypeError):
            vt.LoggerConfiguration().verbosity = 2

    def test_class_member_is_a_view_and_assignment_copies_into_it(self):
        factory = vt.FactoryConfiguration()
        logger = factory.loggerConfiguration
        logger.path = "/var/log/velorin"
        self.assertEqual(factory.loggerConfiguration.path, "/var/log/velorin")
        replacement = vt.LoggerConfiguration()
        factory.loggerConfiguration = replacement
        self.assertEqual(logger.path, "")
        replacement.path = "elsewhere"
        self.assertEqual(factory.loggerConfiguration.path, "")
        with self.assertRaises(TypeError):
            factory.loggerConfiguration = None

    def test_list_class_member_is_a_view_that_keeps_its_owner_alive(self):
        config = vt.EngineConfiguration()
        folders = config.ddsConfigurationFilesPath
        folders.append("types")
        self.assertEqual(list(config.ddsConfigurationFilesPath), ["types"])
        del config
        gc.collect()
        folders.append("more")
        self.assertEqual(list(folders), ["types", "more"])

    def test_list_class_member_takes_only_its_list_class(self):
        config = vt.EngineConfiguration()
        with self.assertRaises(TypeError):
            config.ddsConfigurationFilesPath = ["a"]
        replacement = vt.VectorStr(["a", "b"])
        config.ddsConfigurationFilesPath = replacement
        replacement.append("c")
        self.assertEqual(list(config.ddsConfigurationFilesPath), ["a", "b"])

    def test_unknown_and_deleted_properties(self):
        config = vt.EngineConfiguration()
        with self.assertRaises(AttributeError):
            config.threadpoolsize = 4
        with self.assertRaises(AttributeError):
            del config.threadPoolSize

    def test_derived_classes_inherit_properties(self):
        info = vt.TypeInfo()
        info.name, info.isNested, info.byteSize = "T", True, 12
        self.assertEqual((info.name, info.isNested, info.byteSize), ("T", True, 12))
        writer = vt.WriterInfo()
        writer.GUID = "0x01"
        self.assertIsInstance(writer, vt.EndpointInfo)
        self.assertEqual(writer.GUID, "0x01")


if __name__ == "__main__":
    unittest.main()
