"""Shared by the end-to-end Python tests: fixture paths, engine set-up and a collecting listener."""

import atexit
import functools
import itertools
import json
import operator
import os
import tempfile
import threading
import time

import velorin_tessalink_py as vt

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.environ.get("VT_FIXTURES_DIR") or os.path.join(HERE, "..", "data", "fixtures")
TRAFFIC = os.path.join(FIXTURES, "traffic")
DDS_DATA = os.path.join(HERE, "data", "dds")

_log_folder = None


def configure_log():
    """Sends the engine log of this process to a folder of its own (once) and answers that folder."""
    global _log_folder
    if _log_folder is None:
        _log_folder = tempfile.mkdtemp(prefix="vt-python-log-")
        # Working there too keeps what an engine reads or writes by default in the working directory (DDS files,
        # CSV output) away from the build tree.
        os.chdir(_log_folder)
        vt.Tessalink.SetFactoryConfiguration(factory_configuration())
    return _log_folder


def factory_configuration():
    factory = vt.FactoryConfiguration()
    factory.loggerConfiguration.verbosity = vt.LogSeverityLevel.warning
    factory.loggerConfiguration.path = _log_folder
    return factory


def log_text():
    folder = configure_log()
    text = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".log"):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as log:
                text.append(log.read())
    return "".join(text)


def wait_for_log(text, seconds=60):
    """The engine log once it holds the text (records are written by the logging core's own thread)."""
    deadline = time.monotonic() + seconds
    while text not in log_text() and time.monotonic() < deadline:
        time.sleep(0.05)
    return log_text()


def recording(name):
    return os.path.join(TRAFFIC, name + ".pcap")


def repeated_recording(name, copies):
    """A long recording in a temporary file: the frames of a fixture recording written `copies` times over."""
    with open(recording(name), "rb") as source:
        data = source.read()
    handle, path = tempfile.mkstemp(prefix="vt-python-long-", suffix=".pcap")
    with os.fdopen(handle, "wb") as target:
        target.write(data[:24])  # the file header, then the frame records
        target.write(data[24:] * copies)
    return path


def expected_values(name):
    with open(os.path.join(TRAFFIC, "expected", name + ".jsonl"), encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


def type_folder(name):
    """A folder holding only the type file of one recording."""
    folder = tempfile.mkdtemp(prefix="vt-python-types-")
    with open(os.path.join(TRAFFIC, "types", name + ".xml"), "rb") as source:
        data = source.read()
    with open(os.path.join(folder, name + ".xml"), "wb") as target:
        target.write(data)
    return folder


def start_engine(mode, folder, threads=1, participant=""):
    """An initialised, running engine of the mode, with JSON and MAP output, loading the folder's DDS files."""
    configure_log()
    config = vt.EngineConfiguration()
    config.engineOperationMode = mode
    config.threadPoolSize = threads
    config.ddsConfigurationFilesPath.append(folder)
    config.domainParticipantName = participant
    config.enableJsonOutput = True
    config.enableMapOutput = True
    engine = vt.Tessalink()
    engine.Init(config)
    engine.Run()
    return engine


def record_dissection_engine(name, threads=1):
    return start_engine(vt.RECORD_DISSECTION, type_folder(name), threads)


class Collector(vt.EngineListener):
    """Keeps what the engine delivers; the handlers run on engine threads."""

    def __init__(self):
        vt.EngineListener.__init__(self)
        self.lock = threading.Lock()
        self.user_json, self.user_maps, self.discovery_json, self.discovery_maps = [], [], [], []

    def OnUserDataJson(self, text):
        with self.lock:
            self.user_json.append(text)

    def OnUserDataMap(self, fields):
        with self.lock:
            self.user_maps.append(fields)

    def OnDiscoveryDataJson(self, text):
        with self.lock:
            self.discovery_json.append(text)

    def OnDiscoveryDataMap(self, fields):
        with self.lock:
            self.discovery_maps.append(fields)


ALL_DATA = (vt.ON_USER_DATA_JSON | vt.ON_USER_DATA_MAP | vt.ON_DISCOVERY_DATA_JSON | vt.ON_DISCOVERY_DATA_MAP)


def engine_calls(engine, recording_path):
    """(name, call) for every call on an engine object, with arguments valid in RECORD_DISSECTION where one
    exists; DissectRecordingFile in its blocking form (a non-blocking one would start another dissection)."""
    config = vt.EngineConfiguration()
    config.engineOperationMode = vt.RECORD_DISSECTION
    writer = "PlantParticipants::Station::Publisher::StatusWriter"
    return [
        ("Run", engine.Run),
        ("Init(path)", lambda: engine.Init(os.path.join(DDS_DATA, "2_participant.xml"))),
        ("Init(configuration)", lambda: engine.Init(config)),
        ("IntrospectType", lambda: engine.IntrospectType("KeyedSeq")),
        ("GetWritersInfo", engine.GetWritersInfo),
        ("GetReadersInfo", engine.GetReadersInfo),
        ("GetTypesBasicInfo", engine.GetTypesBasicInfo),
        ("InjectMessage(json)", lambda: engine.InjectMessage(writer, "{}", validateOnly=True)),
        ("InjectMessage(map)", lambda: engine.InjectMessage(writer, {"SampleData.id": "1"}, validateOnly=True)),
        ("BindListener", lambda: engine.BindListener(None, vt.ON_USER_DATA_JSON)),
        ("UnbindListener", engine.UnbindListener),
        ("SetQueuedMessageKind", lambda: engine.SetQueuedMessageKind(vt.ON_USER_DATA_AVAILABLE_NOTIFICATION)),
        ("GetNextDissectedSample", engine.GetNextDissectedSample),
        ("GetDiscoveredWritersInfo", engine.GetDiscoveredWritersInfo),
        ("AddWriterDiscoveryData", lambda: engine.AddWriterDiscoveryData("0110C038A72424F7340A1EB000000B02",
                                                                        "Declared", "KeyedSeq")),
        ("AddReader", lambda: engine.AddReader("StatusTopic", "Plant::Status")),
        ("UpdateReaderFilter", lambda: engine.UpdateReaderFilter("StatusTopic", "")),
        ("RemoveReader", lambda: engine.RemoveReader("StatusTopic")),
        ("AddWriter", lambda: engine.AddWriter("StatusTopic", "Plant::Status")),
        ("DissectRecordingFile(blocking)", lambda: engine.DissectRecordingFile(recording_path, True)),
        ("Shutdown", engine.Shutdown),
    ]


def static_calls(once=False):
    """(name, call) for the static calls; the factory's configuration and finalisation come only with `once`
    (each configuration adds a log file sink)."""
    calls = [
        ("Version", vt.Tessalink.Version),
        ("GetAvailableNetworkAdaptersList", vt.Tessalink.GetAvailableNetworkAdaptersList),
        ("GetTopicNameToTypeNameMap",
         lambda: vt.Tessalink.GetTopicNameToTypeNameMap(os.path.join(DDS_DATA, "2_participant.xml"))),
    ]
    if once:
        calls += [("FinalizeFactory", vt.Tessalink.FinalizeFactory),
                  ("SetFactoryConfiguration", lambda: vt.Tessalink.SetFactoryConfiguration(factory_configuration()))]
    return calls


LISTENER_KINDS = {
    "OnUserDataJson": vt.ON_USER_DATA_JSON,
    "OnUserDataMap": vt.ON_USER_DATA_MAP,
    "OnUserDataAvailableNotification": vt.ON_USER_DATA_AVAILABLE_NOTIFICATION,
    "OnDiscoveryDataJson": vt.ON_DISCOVERY_DATA_JSON,
    "OnDiscoveryDataMap": vt.ON_DISCOVERY_DATA_MAP,
    "OnDiscoveryDataAvailableNotification": vt.ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION,
}
"""Each listener callback kind and the event kind that brings it."""


class CallbackStarts:
    """Counts the starts of a listener's callbacks, and how many came after a moment marked at interpreter exit,
    just before the module's exit hook. Both are counted in C code alone, where no other thread can take the
    interpreter lock in between: a callback counts when the engine takes its handler, before the handler's
    first bytecode (where the callback may give the lock up once it has started), and the mark is an exit
    handler with no bytecode of its own.
    """

    def __init__(self):
        self._numbers = itertools.count()
        self._marks = []

    def handler(self, function):
        """A class attribute in place of a handler method: each time the engine takes it, one start is counted
        and `function` (called with the callback's arguments alone) is handed out."""
        handed = map(operator.itemgetter(1), zip(self._numbers, itertools.repeat(function)))
        return property(functools.partial(next, handed))

    def mark_exit(self):
        """To be called after the module's import: the mark is taken just before the module's exit hook."""
        atexit.register(next, map(self._marks.append, self._numbers))

    def late(self):
        """The starts after the mark (none if it was not taken yet)."""
        now = next(self._numbers)
        return now - self._marks[0] - 1 if self._marks else 0
