#include "CallbackLeftovers.h"

#include <utility>

#include "LeftoverFinalizer.h"

namespace velorin_python {

namespace {

// With `keep`, holds `object` there, so that letting go of it here finalizes nothing.
void Keep(PyObject* object, PyObject* keep) {
    if (keep != nullptr && object != nullptr && PyList_Append(keep, object) != 0) {
        PyErr_Clear();
    }
}

// CPython's C asyncio keeps the running loop of the thread that set or asked for it last as a borrowed
// pointer, keyed by the thread state: with the state kept across callbacks, releasing the loop a callback
// left would leave that pointer to freed memory for the next callback on the thread. Setting no running
// loop through asyncio itself, while the state's data still holds the loop, resets it.
void ForgetRunningLoop(PyObject* data, PyObject* keep) {
    PyObject* const loop = PyDict_GetItemString(data, "__asyncio_running_event_loop__");
    if (loop == nullptr || loop == Py_None) {
        return;
    }
    Keep(loop, keep);
    PyObject* const asyncio = PyImport_GetModule(py::str("_asyncio").ptr());
    if (asyncio == nullptr) {
        PyErr_Clear();
        return;
    }
    PyObject* const done = PyObject_CallMethod(asyncio, "_set_running_loop", "O", Py_None);
    Py_DECREF(asyncio);
    if (done == nullptr) {
        PyErr_WriteUnraisable(nullptr);
    }
    Py_XDECREF(done);
}

// Lets go of a reference taken out of the state.
void LetGo(PyObject* object, PyObject* keep) {
    Keep(object, keep);
    Py_DECREF(object);
}

// The exception handled at the bottom of the exception stack; an except clause that has ended leaves None
// there.
bool HandlesException(const PyThreadState* state) {
    return state->exc_info->exc_value != nullptr && state->exc_info->exc_value != Py_None;
}

}  // namespace

// The fields of CPython 3.12's thread state that hold Python objects, and what becomes of each:
// - released here: dict (threading.local data, asyncio's running loop, other per-thread caches), context
//   (context variables' values), c_profileobj and c_traceobj, async_gen_firstiter and async_gen_finalizer
//   (sys.set_asyncgen_hooks), async_exc (an exception another thread set for this one that was not raised
//   yet) and the handled exception at the bottom of the exception stack (set from C only);
// - current_exception: the delivery has taken the callback's exception out before this runs;
// - the exception stack above its bottom, the frame stack and the trashcan's list hold objects only while
//   a frame runs: empty once the callback has returned; on_delete_data: only for threading's own threads.
bool LeftSomething(const PyThreadState* state) {
    return (state->dict != nullptr && PyDict_GET_SIZE(state->dict) != 0) || state->context != nullptr ||
           state->c_profilefunc != nullptr || state->c_tracefunc != nullptr ||
           state->async_gen_firstiter != nullptr || state->async_gen_finalizer != nullptr ||
           state->async_exc != nullptr || HandlesException(state);
}

void ReleaseOnce(PyThreadState* state, PyObject* keep) {
    if (state->c_profilefunc != nullptr) {
        Keep(state->c_profileobj, keep);
        PyEval_SetProfile(nullptr, nullptr);
    }
    if (state->c_tracefunc != nullptr) {
        Keep(state->c_traceobj, keep);
        PyEval_SetTrace(nullptr, nullptr);
    }
    if (state->dict != nullptr && PyDict_GET_SIZE(state->dict) != 0) {
        ForgetRunningLoop(state->dict, keep);
        LetGo(std::exchange(state->dict, nullptr), keep);
    }
    if (state->context != nullptr) {
        PyObject* const context = std::exchange(state->context, nullptr);
        // Keeps context variables from answering with a value cached from the released context.
        ++state->context_ver;
        LetGo(context, keep);
    }
    for (PyObject** hook : {&state->async_gen_firstiter, &state->async_gen_finalizer, &state->async_exc}) {
        if (*hook != nullptr) {
            LetGo(std::exchange(*hook, nullptr), keep);
        }
    }
    if (HandlesException(state)) {
        Keep(state->exc_info->exc_value, keep);
        PyErr_SetHandledException(nullptr);
    }
}

// A finalizer run by the release may leave something again (store per-thread data, set a profile
// function); the release repeats for that, up to kReleaseRounds times. What is still left after them goes
// to the leftover finalizer's thread: finalized here, a chain of finalizers each storing what the next one
// finalizes would lengthen the callback without bound; kept in the state, it would be finalized only when
// the thread ends, inside a Shutdown or an exit that joins the thread and may hold a lock it takes.
// Finalizers run here, inside the callback, where their engine calls are refused as the callback's are.
bool ReleaseWhatTheCallbackLeft(PyThreadState* state) {
    for (int round = 0; LeftSomething(state); ++round) {
        if (round == kReleaseRounds) {
            return FinalizeLater(state);
        }
        ReleaseOnce(state, nullptr);
    }
    return false;
}

}  // namespace velorin_python
