#!/usr/bin/env python3
"""Dissects a pcap recording of DDS traffic and prints every sample as one JSON line.

Usage: dissect_recording.py [recording.pcap [type-folder]]

Without arguments it reads the Cyclone DDS recording bundled in examples/data with its type files. The type
folder holds the DDS XML type files of the recorded topics.
"""

import os
import sys
import tempfile

import velorin_tessalink_py as vt

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")


class PrintingListener(vt.EngineListener):
    """Called on the engine's worker threads, one call at a time (they take the interpreter lock)."""

    def __init__(self):
        vt.EngineListener.__init__(self)
        self.user_samples = 0
        self.discovery_samples = 0

    def OnUserDataJson(self, json):
        self.user_samples += 1
        print(json)

    def OnDiscoveryDataJson(self, json):
        self.discovery_samples += 1
        print(json)


def main(arguments):
    recording = arguments[0] if arguments else os.path.join(DATA, "cyclone-rich.pcap")
    types = arguments[1] if len(arguments) > 1 else os.path.join(DATA, "types")
    # The engine log goes to a folder of its own, removed at the end.
    with tempfile.TemporaryDirectory() as work:
        factory = vt.FactoryConfiguration()
        factory.loggerConfiguration.verbosity = vt.LogSeverityLevel.warning
        factory.loggerConfiguration.path = work
        vt.Tessalink.SetFactoryConfiguration(factory)

        config = vt.EngineConfiguration()
        config.engineOperationMode = vt.EngineOperationMode.RECORD_DISSECTION
        config.ddsConfigurationFilesPath.append(types)
        config.enableJsonOutput = True

        listener = PrintingListener()
        engine = vt.Tessalink()
        engine.Init(config)
        engine.BindListener(listener, vt.ON_USER_DATA_JSON | vt.ON_DISCOVERY_DATA_JSON)
        engine.Run()
        engine.DissectRecordingFile(recordFilePath=recording, blocking=True)
        engine.Shutdown()
        print("user samples: %d, discovery samples: %d" % (listener.user_samples, listener.discovery_samples),
              file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
