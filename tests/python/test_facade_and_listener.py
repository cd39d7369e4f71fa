"""The engine class and the listener class, as far as they work without a running engine."""

import gc
import os
import tempfile
import unittest
import weakref

import velorin_tessalink_py as vt


class TessalinkTest(unittest.TestCase):
    def test_engine_messages_reach_python_unchanged(self):
        engine = vt.Tessalink()
        with self.assertRaises(RuntimeError) as raised:
            engine.Run()
        self.assertEqual(str(raised.exception), "Engine is not initialized")
        with self.assertRaisesRegex(RuntimeError, "Cannot unbind listener if Engine is not initialized"):
            engine.UnbindListener()
        with self.assertRaisesRegex(RuntimeError, "^Engine is not initialized / running$"):
            engine.GetNextDissectedSample()

    def test_init_overloads(self):
        engine = vt.Tessalink()
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.xml")
            with self.assertRaisesRegex(RuntimeError, "missing.xml"):
                engine.Init(missing)
            with self.assertRaisesRegex(RuntimeError, "missing.xml"):
                engine.Init(configurationFilePath=missing, engineConfigurationName="Other")
        config = vt.EngineConfiguration()
        config.threadPoolSize = 0
        with self.assertRaisesRegex(RuntimeError, "Error initializing and verifing engine configuration"):
            engine.Init(config)
        for wrong in ((None,), (1,), (config, "extra")):
            with self.assertRaises(TypeError):
                engine.Init(*wrong)

    def test_named_and_positional_parameters(self):
        engine = vt.Tessalink()
        with self.assertRaises(TypeError):
            engine.IntrospectType(typeName="T")
        with self.assertRaises(TypeError):
            engine.AddReader(topic="T", typeName="T")
        with self.assertRaisesRegex(RuntimeError, "."):
            engine.AddReader("T", "T", filter="x > 1")
        with self.assertRaisesRegex(RuntimeError, "."):
            engine.InjectMessage(dataWriterName="W", json="{}", validateOnly=True)
        with self.assertRaisesRegex(RuntimeError, "."):
            engine.DissectRecordingFile(recordFilePath="x.pcap", blocking=False)

    def test_docstrings_and_defaults(self):
        docs = {"Init": "Init Engine", "IntrospectType": "IntrospectType",
                "GetTopicNameToTypeNameMap": "GetTopicNameToTypeNameMap",
                "SetFactoryConfiguration": "SetFactoryConfiguration", "InjectMessage": "Inject message with map"}
        for name, text in docs.items():
            self.assertIn("\n" + text + "\n", getattr(vt.Tessalink, name).__doc__, name)
        self.assertIn("Inject message with Json string", vt.Tessalink.InjectMessage.__doc__)
        self.assertIn("engineConfigurationName: str = ''", vt.Tessalink.Init.__doc__)
        self.assertIn("json: str, blocking: bool = True, validateUnusedFields: bool = True, validateOnly: bool = False",
                      vt.Tessalink.InjectMessage.__doc__)
        self.assertIn("recordFilePath: str, blocking: bool = True", vt.Tessalink.DissectRecordingFile.__doc__)
        self.assertTrue(vt.Tessalink.InjectMessage.__doc__.index("Json string") <
                        vt.Tessalink.InjectMessage.__doc__.index("with map"))
        for static in ("GetTopicNameToTypeNameMap", "SetFactoryConfiguration", "FinalizeFactory", "Version",
                       "GetAvailableNetworkAdaptersList"):
            self.assertIsInstance(vt.Tessalink.__dict__[static], staticmethod, static)

    def test_shutdown_twice_then_drop(self):
        engine = vt.Tessalink()
        engine.Shutdown()
        engine.Shutdown()
        del engine
        gc.collect()


class ListenerTest(unittest.TestCase):
    def test_plain_listener_handlers_do_nothing(self):
        listener = vt.EngineListener()
        self.assertIsNone(listener.OnUserDataJson("{}"))
        self.assertIsNone(listener.OnUserDataMap({"a": "b"}))
        self.assertIsNone(listener.OnDiscoveryDataAvailableNotification())
        with self.assertRaises(TypeError):
            listener.OnUserDataMap([("a", "b")])

    def test_subclass_override_is_reached_and_a_base_call_inside_it_does_nothing(self):
        calls = []

        class Listener(vt.EngineListener):
            def OnUserDataJson(self, json):
                calls.append(json)
                vt.EngineListener.OnUserDataJson(self, "from inside")
                return 42

        listener = Listener()
        listener.OnUserDataJson("direct")
        vt.EngineListener.OnUserDataJson(listener, "through the base")
        self.assertEqual(calls, ["direct", "through the base"])

    def test_subclass_must_run_the_base_initialiser(self):
        class Forgetful(vt.EngineListener):
            def __init__(self):
                pass

        with self.assertRaisesRegex(TypeError, r"^velorin_tessalink_py\.EngineListener\.__init__\(\) must be called "
                                               "when overriding __init__"):
            Forgetful()

    def test_exception_in_an_override_reaches_a_python_caller(self):
        class Failing(vt.EngineListener):
            def OnDiscoveryDataMap(self, fields):
                raise ValueError("bad map %s" % sorted(fields))

        with self.assertRaisesRegex(ValueError, r"bad map \['a', 'b'\]"):
            vt.EngineListener.OnDiscoveryDataMap(Failing(), {"b": "1", "a": "2"})

    def test_a_listener_is_not_kept_when_binding_fails(self):
        listener = vt.EngineListener()
        watch = weakref.ref(listener)
        engine = vt.Tessalink()
        with self.assertRaises(RuntimeError):
            engine.BindListener(listener, vt.ON_USER_DATA_JSON)
        del listener
        gc.collect()
        self.assertIsNone(watch())


if __name__ == "__main__":
    unittest.main()
