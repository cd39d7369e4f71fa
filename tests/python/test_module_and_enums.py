"""Module entry, registration and the enumerations."""

import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import unittest

import velorin_tessalink_py as vt


class ModuleTest(unittest.TestCase):
    def test_docstring(self):
        self.assertEqual(vt.__doc__, "A Python binding of Velorin.Tessalink")

    def test_registered_classes_and_bases(self):
        names = ["Tessalink", "Element", "StructureElement", "StringElement", "UnionElement", "EnumElement",
                 "CollectionElement", "TypeBasicInfo", "VectorElement", "TypeInfo", "VectorStr",
                 "EngineConfiguration", "EngineOperationMode", "UnionMemberInfo", "ElementTypeKind",
                 "EndpointInfo", "WriterInfo", "ReaderInfo", "Enumerator", "FactoryConfiguration",
                 "LoggerConfiguration", "LogSeverityLevel", "EngineListener", "EngineListenerEventsOptions",
                 "DissectedSampleInterface", "BooleanFormat", "CharArrayFormat", "ByteArrayFormat", "EnumFormat",
                 "JsonFieldsOrderingFormat"]
        for name in names:
            self.assertIsInstance(getattr(vt, name), type, name)
        subclasses = [(vt.TypeInfo, vt.TypeBasicInfo), (vt.WriterInfo, vt.EndpointInfo),
                      (vt.ReaderInfo, vt.EndpointInfo)] + [
            (getattr(vt, n), vt.Element) for n in
            ("StructureElement", "StringElement", "UnionElement", "EnumElement", "CollectionElement")]
        for derived, base in subclasses:
            self.assertTrue(issubclass(derived, base), derived)
        self.assertFalse(issubclass(vt.WriterInfo, vt.ReaderInfo))
        self.assertFalse(hasattr(vt.Tessalink, "OperationMode"))

    def test_classes_can_be_subclassed_and_only_subclasses_take_attributes(self):
        class Config(vt.EngineConfiguration):
            pass

        config = Config()
        config.note = "mine"
        self.assertEqual(config.threadPoolSize, 1)
        with self.assertRaises(AttributeError):
            vt.EngineConfiguration().note = "mine"

    def test_objects_whose_init_did_not_run_raise_type_error(self):
        def bare(cls):
            return cls.__new__(cls)

        class Listener(vt.EngineListener):
            def OnUserDataJson(self, text):
                pass

        not_run = r"__init__\(\) was not called on this object"
        uses = [
            ("listener handler", lambda: bare(vt.EngineListener).OnUserDataJson("x")),
            ("listener bound", lambda: vt.Tessalink().BindListener(bare(vt.EngineListener), 1)),
            ("subclass listener bound", lambda: vt.Tessalink().BindListener(bare(Listener), 1)),
            ("configuration field", lambda: bare(vt.EngineConfiguration).threadPoolSize),
            ("configuration given to Init", lambda: vt.Tessalink().Init(bare(vt.EngineConfiguration))),
            ("element appended", lambda: vt.VectorElement().append(bare(vt.StructureElement))),
            ("enumeration compared", lambda: bare(vt.LogSeverityLevel) == vt.LogSeverityLevel.info),
        ]
        for name, use in uses:
            with self.assertRaisesRegex(TypeError, not_run, msg=name):
                use()

        # Every class the module registers, the list iterators included: a property read, or a method that
        # takes only the object.
        classes = [v for v in vars(vt).values() if isinstance(v, type)]
        classes += [type(iter(vt.VectorStr())), type(iter(vt.VectorElement()))]
        methods = ("__int__", "__len__", "__next__", "IsNull", "Shutdown", "OnUserDataAvailableNotification")
        for cls in classes:
            properties = [n for k in cls.__mro__ for n, v in vars(k).items() if type(v) is property]
            if properties:
                use = lambda obj, name=properties[0]: getattr(obj, name)
            else:
                name = next((m for m in methods if hasattr(cls, m)), None)
                self.assertIsNotNone(name, cls)
                use = lambda obj, name=name: getattr(obj, name)()
            with self.assertRaisesRegex(TypeError, not_run, msg=cls.__name__):
                use(bare(cls))
        self.assertEqual(vt.EngineConfiguration().threadPoolSize, 1)

    @staticmethod
    def _interpreters_of_other_versions():
        root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
        versions = os.path.join(root, "versions")
        candidates = ["/usr/bin/python3"]
        if os.path.isdir(versions):
            candidates += [os.path.join(versions, v, "bin", "python3") for v in sorted(os.listdir(versions))]
        for candidate in candidates:
            if not os.access(candidate, os.X_OK):
                continue
            probe = subprocess.run([candidate, "-c", "import sys; print(*sys.version_info[:2])"],
                                   capture_output=True, text=True)
            version = tuple(map(int, probe.stdout.split())) if probe.returncode == 0 else ()
            if version >= (3, 8) and version != sys.version_info[:2]:
                yield candidate

    def test_another_interpreter_version_is_refused_with_the_mismatch_text(self):
        script = ("import sys\n"
                  "try:\n    import velorin_tessalink_py\nexcept ImportError as e:\n    print(e)\n"
                  "print(sys.version)")
        with tempfile.TemporaryDirectory() as folder:
            # Under its generic name any interpreter finds the file.
            shutil.copy(vt.__file__, os.path.join(folder, "velorin_tessalink_py.so"))
            for interpreter in self._interpreters_of_other_versions():
                run = subprocess.run([interpreter, "-c", script], cwd=folder, capture_output=True, text=True,
                                     env={"PATH": os.environ.get("PATH", "")})
                message, _, version = run.stdout.partition("\n")
                if not message.startswith("Python version mismatch"):
                    continue  # the dynamic loader refused the file before the module's own check ran
                self.assertEqual(message, "Python version mismatch: module was compiled for Python %d.%d, but the "
                                 "interpreter version is incompatible: %s." % (sys.version_info[:2] + (version.strip(),)))
                return
        self.skipTest("no interpreter of another version that loads the file")


class EnumerationTest(unittest.TestCase):
    TABLE = {
        "EngineOperationMode": [("ACTIVE_STATIC_MONITORING", 0), ("ACTIVE_DYNAMIC_MONITORING", 1),
                                ("PASSIVE_DYNAMIC_MONITORING", 2), ("RECORD_DISSECTION", 3),
                                ("MESSAGE_INJECTION", 4), ("TYPE_INTROSPECTION", 5), ("FULL_ACTIVE_STATIC", 6)],
        "ElementTypeKind": [(n, i) for i, n in enumerate(
            "NONE BOOLEAN UINT_8 INT_16 UINT_16 INT_32 UINT_32 INT_64 UINT_64 FLOAT_32 FLOAT_64 FLOAT_128 CHAR_8 "
            "CHAR_16 ENUMERATION ALIAS ARRAY SEQUENCE STRING WSTRING UNION STRUCTURE".split())],
        "LogSeverityLevel": [("trace", 0), ("debug", 1), ("info", 2), ("warning", 3), ("error", 4), ("fatal", 5)],
        "EngineListenerEventsOptions": [("NONE", 0), ("ON_USER_DATA_JSON", 1), ("ON_USER_DATA_MAP", 16),
                                        ("ON_USER_DATA_AVAILABLE_NOTIFICATION", 2), ("ON_DISCOVERY_DATA_JSON", 4),
                                        ("ON_DISCOVERY_DATA_MAP", 32),
                                        ("ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION", 8)],
        "BooleanFormat": [("STRING", 0), ("NUMERIC", 1)],
        "CharArrayFormat": [("BYTE", 1), ("STRING", 0)],
        "ByteArrayFormat": [("ELEMENT", 0), ("BUFFER", 1)],
        "EnumFormat": [("VALUE", 0), ("NAME", 1), ("VALUE_AND_NAME", 2)],
        "JsonFieldsOrderingFormat": [("TYPE_BASED_ORDERING", 0), ("STANDARDIZED_UNORDERED", 1)],
    }
    SCOPED = ["EngineOperationMode", "ElementTypeKind", "BooleanFormat", "CharArrayFormat", "ByteArrayFormat",
              "EnumFormat", "JsonFieldsOrderingFormat"]
    PLAIN = ["LogSeverityLevel", "EngineListenerEventsOptions"]

    def test_members_values_order_and_docstring(self):
        for name, members in self.TABLE.items():
            enum = getattr(vt, name)
            self.assertEqual([(k, int(v)) for k, v in enum.__members__.items()], members, name)
            self.assertEqual(enum.__doc__, "Members:\n\n" + "\n\n".join("  " + k for k, _ in members), name)
            for member, value in members:
                item = getattr(enum, member)
                self.assertEqual((item.name, item.value, int(item), item.__index__(), hash(item)),
                                 (member, value, value, value, value))
                self.assertEqual(str(item), "%s.%s" % (name, member))
                self.assertEqual(repr(item), "<%s.%s: %d>" % (name, member, value))
                self.assertEqual(pickle.loads(pickle.dumps(item)), item)
                self.assertEqual(enum(value), item)

    def test_exported_members_and_their_collisions(self):
        self.assertIs(vt.NONE, vt.EngineListenerEventsOptions.NONE)
        self.assertIs(vt.STRING, vt.CharArrayFormat.STRING)
        self.assertIs(vt.RECORD_DISSECTION, vt.EngineOperationMode.RECORD_DISSECTION)
        self.assertIs(vt.TYPE_BASED_ORDERING, vt.JsonFieldsOrderingFormat.TYPE_BASED_ORDERING)
        self.assertIs(vt.info, vt.LogSeverityLevel.info)
        self.assertIsInstance(vt.Element, type)

    def test_values_without_a_member(self):
        self.assertEqual(vt.EngineOperationMode(9).name, "???")
        self.assertEqual(vt.EngineOperationMode(9).value, 9)

    def test_scoped_members_compare_only_with_their_own_enumeration(self):
        mode = vt.EngineOperationMode.RECORD_DISSECTION
        self.assertNotEqual(mode, 3)
        self.assertNotEqual(vt.BooleanFormat.STRING, vt.CharArrayFormat.STRING)
        self.assertNotEqual(mode, None)
        self.assertEqual(mode, vt.EngineOperationMode(3))
        self.assertLess(vt.EngineOperationMode.ACTIVE_STATIC_MONITORING, mode)
        for other in (vt.ElementTypeKind.ALIAS, 3):
            with self.assertRaisesRegex(TypeError, "^Expected an enumeration of matching type!$"):
                mode < other
        with self.assertRaises(TypeError):
            vt.BooleanFormat.STRING | vt.BooleanFormat.NUMERIC
        with self.assertRaises(TypeError):
            ~vt.EnumFormat.NAME

    def test_plain_members_compare_and_combine_as_integers(self):
        self.assertEqual(vt.LogSeverityLevel.info, 2)
        self.assertEqual(vt.LogSeverityLevel.trace, vt.EngineListenerEventsOptions.NONE)
        self.assertLess(vt.LogSeverityLevel.info, 3)
        self.assertNotEqual(vt.LogSeverityLevel.info, None)
        mask = vt.ON_USER_DATA_JSON | vt.ON_DISCOVERY_DATA_MAP
        self.assertEqual((type(mask), mask), (int, 33))
        self.assertEqual(vt.ON_USER_DATA_JSON | vt.ON_USER_DATA_MAP, 17)
        self.assertEqual(3 & vt.ON_USER_DATA_AVAILABLE_NOTIFICATION, 2)
        self.assertEqual(~vt.ON_USER_DATA_JSON, -2)


if __name__ == "__main__":
    unittest.main()
