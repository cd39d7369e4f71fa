"""An atexit handler registered before the module is imported runs after the module's own exit hook has
shut the engines down; it dissects a recording there, with an engine object made in the handler and with
one made before exit but initialised and run only in the handler.

Writes "expected <callbacks>" for the same dissection made before exit, then from the late handler, for
each of the two objects, "delivered <callbacks>" or "refused <message>".
"""

import atexit
import faulthandler

# A hang is turned into a failure that shows where every thread stood.
faulthandler.dump_traceback_later(60, exit=True)

RECORDING = "ddsperf-keyedseq"
made_before_exit = []


def dissect(engine):
    import velorin_tessalink_py as vt
    import vt_support as support

    support.configure_log()
    config = vt.EngineConfiguration()
    config.engineOperationMode = vt.RECORD_DISSECTION
    config.threadPoolSize = 2
    config.ddsConfigurationFilesPath.append(support.type_folder(RECORDING))
    config.enableJsonOutput = True
    listener = support.Collector()
    engine.Init(config)
    engine.BindListener(listener, vt.ON_USER_DATA_JSON | vt.ON_DISCOVERY_DATA_JSON)
    engine.Run()
    engine.DissectRecordingFile(support.recording(RECORDING))
    engine.Shutdown()
    return len(listener.user_json) + len(listener.discovery_json)


def late():
    import velorin_tessalink_py as vt

    for make in (vt.Tessalink, made_before_exit.pop):
        try:
            print("delivered", dissect(make()), flush=True)
        except RuntimeError as refusal:
            print("refused", refusal, flush=True)


atexit.register(late)
import velorin_tessalink_py  # noqa: E402 - imported after the handler on purpose

print("expected", dissect(velorin_tessalink_py.Tessalink()), flush=True)
made_before_exit.append(velorin_tessalink_py.Tessalink())
