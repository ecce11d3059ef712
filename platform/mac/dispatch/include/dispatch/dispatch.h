// Serial dispatch queues: work items run one at a time, in order, on the queue's own thread.
// dispatch_sync_f returns once its item has run; called on the queue's own thread it runs the
// item at once (the Mac's would deadlock; this stand-in does not).
#pragma once

#include <cstddef>

#define HX_DISPATCH_EXPORT __attribute__((visibility("default")))

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_attr_s* dispatch_queue_attr_t;
typedef void (*dispatch_function_t)(void* context);

#define DISPATCH_QUEUE_SERIAL static_cast<dispatch_queue_attr_t>(nullptr)

extern "C" {
HX_DISPATCH_EXPORT dispatch_queue_t dispatch_queue_create(const char* label,
                                                          dispatch_queue_attr_t attr);
HX_DISPATCH_EXPORT void dispatch_async_f(dispatch_queue_t queue, void* context,
                                         dispatch_function_t work);
HX_DISPATCH_EXPORT void dispatch_sync_f(dispatch_queue_t queue, void* context,
                                        dispatch_function_t work);
HX_DISPATCH_EXPORT const char* dispatch_queue_get_label(dispatch_queue_t queue);
HX_DISPATCH_EXPORT void dispatch_retain(dispatch_queue_t queue);
// The last release lets the queue finish the items it holds and end.
HX_DISPATCH_EXPORT void dispatch_release(dispatch_queue_t queue);
// Whether the calling thread is the queue's own.
HX_DISPATCH_EXPORT bool HxDispatchOnQueue(dispatch_queue_t queue);
}
