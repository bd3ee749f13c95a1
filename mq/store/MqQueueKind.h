#pragma once

namespace keelway::mq {

// What a queue's file holds: a local queue's messages, or those waiting to be forwarded to
// another machine (an outgoing queue).
enum class MqQueueKind { Local, Outgoing };

// The kind as the queue's file records it (the "kind" of its queue_info table).
constexpr const char* MqQueueKindText(MqQueueKind kind) { return kind == MqQueueKind::Outgoing ? "outgoing" : "local"; }

}  // namespace keelway::mq
