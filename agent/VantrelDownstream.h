#pragma once
// The engine's plain C entry points: start and stop the engine, hand it one
// request text at a time and read the answers by result id.
//
// No program calls them: the agent makes its Engine itself (AgentProgram.cpp).
// They give a host that embeds the engine the socket's request interface as
// function calls, and the tests drive the engine through them. Init and
// shutdown are called by one thread at a time; dispatch and the accessors may
// be called from any thread.

#ifdef __cplusplus
extern "C" {
#endif

// Called at most once per dispatched request with its result id.
typedef void (*vantrel_downstream_callback)(unsigned long long result_id, void* context);

// Sets up logging (once per process: a Log::System on `log_folder` /
// `log_name`, with the two configuration files, installed when none is) and,
// on the first of nested calls, starts the engine: its own event loop and
// thread, the dispatcher's event loop and the named handlers "auth", "fetch"
// and "release". Returns 0 (the shared 200 "OK" record) on success, otherwise
// the id of a 500 record carrying the failure text.
// REQUIRES: `log_folder` and `log_name` are not null; either configuration
// path may be null.
unsigned long long vantrel_downstream_init(const char* log_folder, const char* log_name,
                                           const char* system_config_path, const char* user_config_path);

// Undoes one init; the call that ends the last one resets the dispatcher and
// stops and joins the engine thread. Logging is left running. `unused` is
// ignored. Returns 0.
unsigned long long vantrel_downstream_shutdown(void* unused);

// Routes one request text (JSON, without the socket delimiter) as a request
// of this process's own user. `callback` is called at most once: mostly before
// this returns, later on an event-loop thread for a waiting collector, never
// for a request that gets no answer. A failure inside the operation is
// answered with a 500 record instead of crossing into the caller.
void vantrel_downstream_dispatch(const char* request, vantrel_downstream_callback callback, void* context);

// Result accessors. A returned text stays valid while the registry holds the
// record: a transient record until it is released, a shared one until the
// engine's last shutdown. An id the registry does not hold gives "{}" (json),
// 0 (status, count) or "" (texts).
const char* vantrel_downstream_result_json(unsigned long long result_id);
int vantrel_downstream_result_status(unsigned long long result_id);
const char* vantrel_downstream_result_format_string(unsigned long long result_id);
unsigned int vantrel_downstream_result_param_count(unsigned long long result_id);
// `index` is taken as unsigned: a negative one or one past the end gives "".
const char* vantrel_downstream_result_param(unsigned long long result_id, int index);
// Drops a transient record; shared records and unknown ids are left alone.
void vantrel_downstream_result_release(unsigned long long result_id);

#ifdef __cplusplus
}
#endif
