"""The Python side of bench_python_listener: a listener whose OnUserDataJson only counts, on a recording
dissected in RECORD_DISSECTION with JSON output by one blocking call.

Usage: python_listener_rate.py <recording> <types folder> <log folder> <threads...>
Prints "<threads> <samples> <samples per second>" for each thread count, then the same with 1 thread in a
child forked while this process's engine was idle ("forked-idle") and in one forked while its engine
threads were running callbacks ("forked-busy"). The parent's engine is shut down before either child
starts, so that both children have the machine to themselves.
"""

import os
import sys
import time
import warnings

import velorin_tessalink_py as vt

# Forking a process that runs engine threads is what is measured here.
warnings.simplefilter("ignore", DeprecationWarning)


class Counting(vt.EngineListener):
    def __init__(self):
        vt.EngineListener.__init__(self)
        self.samples = 0

    # Callbacks run one at a time under the interpreter lock.
    def OnUserDataJson(self, text):
        self.samples += 1


def running_engine(types, threads, listener):
    config = vt.EngineConfiguration()
    config.engineOperationMode = vt.RECORD_DISSECTION
    config.threadPoolSize = threads
    config.ddsConfigurationFilesPath.append(types)
    config.enableJsonOutput = True
    engine = vt.Tessalink()
    engine.Init(config)
    engine.BindListener(listener, vt.ON_USER_DATA_JSON)
    engine.Run()
    return engine


def dissect(recording, types, threads):
    listener = Counting()
    engine = running_engine(types, threads, listener)
    start = time.monotonic()
    engine.DissectRecordingFile(recording)
    seconds = time.monotonic() - start
    engine.Shutdown()
    return listener.samples, listener.samples / seconds


def dissect_in_child(label, recording, types, stop_parent_engine):
    """Forks a child that dissects with 1 thread once the parent has stopped its own engine."""
    go_read, go_write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(go_write)
        os.read(go_read, 1)
        samples, rate = dissect(recording, types, 1)
        print(label, samples, "%.1f" % rate, flush=True)
        os._exit(0)
    os.close(go_read)
    stop_parent_engine()
    os.write(go_write, b"g")
    os.close(go_write)
    _, status = os.waitpid(child, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("the %s child failed" % label)


def fork_while_busy(recording, types):
    listener = Counting()
    engine = running_engine(types, 4, listener)
    engine.DissectRecordingFile(recording, False)
    while listener.samples < 1000:
        time.sleep(0.001)
    dissect_in_child("forked-busy", recording, types, engine.Shutdown)


def main():
    recording, types, logs = sys.argv[1:4]
    factory = vt.FactoryConfiguration()
    factory.loggerConfiguration.verbosity = vt.LogSeverityLevel.error
    factory.loggerConfiguration.path = logs
    vt.Tessalink.SetFactoryConfiguration(factory)
    for threads in sys.argv[4:]:
        samples, rate = dissect(recording, types, int(threads))
        print(threads, samples, "%.1f" % rate, flush=True)
    dissect_in_child("forked-idle", recording, types, lambda: None)
    fork_while_busy(recording, types)


main()
