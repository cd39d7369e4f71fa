"""Values crossing between Python and the engine, both ways."""

import collections
import os
import unittest

import velorin_tessalink_py as vt

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
PARTICIPANT = os.path.join(DATA, "dds", "2_participant.xml")


class TextTest(unittest.TestCase):
    def test_text_outside_ascii_round_trips_as_utf8(self):
        text = "Grüße ✓ 中文"
        values = vt.VectorStr([text])
        element = vt.Element()
        element.name = text
        self.assertEqual((values[0], element.name), (text, text))
        element.name = text.encode("utf-8")
        self.assertEqual(element.name, text)
        values.append(bytearray(b"raw"))
        self.assertEqual(values[1], "raw")

    def test_bytes_that_are_not_utf8_are_stored_but_fail_when_read_as_text(self):
        values = vt.VectorStr([b"\xff\xfe"])
        with self.assertRaises(UnicodeDecodeError):
            values[0]
        self.assertEqual(len(values), 1)
        config = vt.EngineConfiguration()
        config.CSVOutputPath = b"\xc3"
        with self.assertRaises(UnicodeDecodeError):
            config.CSVOutputPath

    def test_only_text_converts_to_text(self):
        element = vt.Element()
        for refused in (1, None, ["a"], 1.5):
            with self.assertRaises(TypeError):
                element.name = refused
        self.assertEqual(element.name, "")

    def test_flags(self):
        config = vt.EngineConfiguration()
        config.enableJsonOutput = True
        self.assertIs(config.enableJsonOutput, True)
        with self.assertRaises(TypeError):
            config.enableJsonOutput = "yes"


class MapTest(unittest.TestCase):
    def test_map_results_are_dicts_in_key_order(self):
        topics = vt.Tessalink.GetTopicNameToTypeNameMap(PARTICIPANT)
        self.assertEqual(topics, {"StatusTopic": "Plant::Status"})
        self.assertEqual(vt.Tessalink().GetTopicNameToTypeNameMap(PARTICIPANT), topics)

    def test_only_a_dict_is_taken_as_a_field_map(self):
        engine = vt.Tessalink()
        for refused in (collections.OrderedDict().items(), [("a", "b")], {"a": 1}, {1: "a"}):
            with self.assertRaises(TypeError, msg=repr(refused)):
                engine.InjectMessage("StatusTopic_DW", refused)
        # A dict (OrderedDict too) reaches the engine, which refuses it for lack of an engine.
        with self.assertRaisesRegex(RuntimeError, "."):
            engine.InjectMessage("StatusTopic_DW", collections.OrderedDict(id="1"))


class MaskTest(unittest.TestCase):
    def test_event_masks_are_unsigned_32_bit(self):
        engine = vt.Tessalink()
        for accepted in (0, 2 ** 32 - 1, vt.ON_USER_DATA_AVAILABLE_NOTIFICATION,
                         vt.ON_USER_DATA_JSON | vt.ON_DISCOVERY_DATA_MAP):
            # Accepted by the binding; refused by the engine, which is not initialised.
            with self.assertRaisesRegex(RuntimeError, "Cannot bind listener if Engine is not initialized"):
                engine.SetQueuedMessageKind(accepted)
            with self.assertRaisesRegex(RuntimeError, "Cannot bind listener if Engine is not initialized"):
                engine.BindListener(None, accepted)
        for refused in (-1, 2 ** 32, 2 ** 40, 1.0, "2"):
            with self.assertRaises(TypeError, msg=repr(refused)):
                engine.SetQueuedMessageKind(refused)
            with self.assertRaises(TypeError, msg=repr(refused)):
                engine.BindListener(vt.EngineListener(), refused)
        with self.assertRaises(TypeError):
            engine.SetQueuedMessageKind(kinds=2)


class SampleHandleTest(unittest.TestCase):
    def test_empty_handle(self):
        sample = vt.DissectedSampleInterface()
        self.assertEqual((sample.IsNull(), sample.GetBuffer(), sample.ToJson(), sample.ToMap(), sample.TypeName(),
                          sample.BufferMaxSize()), (True, None, "", {}, "", 0))


class ResultTest(unittest.TestCase):
    def test_adapter_list_is_a_vector_str(self):
        adapters = vt.Tessalink.GetAvailableNetworkAdaptersList()
        self.assertIsInstance(adapters, vt.VectorStr)
        self.assertTrue(all(isinstance(name, str) for name in adapters))

    def test_version_on_class_and_instance(self):
        self.assertEqual(vt.Tessalink.Version(), vt.Tessalink().Version())
        self.assertRegex(vt.Tessalink.Version(), r"^\d+\.\d+\.\d+")


if __name__ == "__main__":
    unittest.main()
