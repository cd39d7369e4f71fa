"""The Python side of bench_python_listener: a listener whose OnUserDataJson only counts, on a recording
dissected in RECORD_DISSECTION with JSON output by one blocking call.

Usage: python_listener_rate.py <recording> <types folder> <log folder> <threads...>
Prints "<threads> <samples> <samples per second>" for each thread count.
"""

import sys
import time

import velorin_tessalink_py as vt


class Counting(vt.EngineListener):
    def __init__(self):
        vt.EngineListener.__init__(self)
        self.samples = 0

    # Callbacks run one at a time under the interpreter lock.
    def OnUserDataJson(self, text):
        self.samples += 1


def dissect(recording, types, threads):
    config = vt.EngineConfiguration()
    config.engineOperationMode = vt.RECORD_DISSECTION
    config.threadPoolSize = threads
    config.ddsConfigurationFilesPath.append(types)
    config.enableJsonOutput = True
    listener = Counting()
    engine = vt.Tessalink()
    engine.Init(config)
    engine.BindListener(listener, vt.ON_USER_DATA_JSON)
    engine.Run()
    start = time.monotonic()
    engine.DissectRecordingFile(recording)
    seconds = time.monotonic() - start
    engine.Shutdown()
    return listener.samples, listener.samples / seconds


def main():
    recording, types, logs = sys.argv[1:4]
    factory = vt.FactoryConfiguration()
    factory.loggerConfiguration.verbosity = vt.LogSeverityLevel.error
    factory.loggerConfiguration.path = logs
    vt.Tessalink.SetFactoryConfiguration(factory)
    for threads in sys.argv[4:]:
        samples, rate = dissect(recording, types, int(threads))
        print(threads, samples, "%.1f" % rate, flush=True)


main()
