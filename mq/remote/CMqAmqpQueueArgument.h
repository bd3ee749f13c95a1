#pragma once
#include <amqp.h>

namespace keelway::mq {

// The one argument that a broker queue of ours is declared with: x-max-priority 7 (a classic
// priority queue), or x-queue-type quorum. A declaration with other arguments is refused by the
// broker for a queue that exists (inequivalent arg), so every declarer takes it from here.
class CMqAmqpQueueArgument {
public:
    static amqp_table_entry_t Of(bool quorum) {
        amqp_table_entry_t argument;
        if (quorum) {
            argument.key = amqp_cstring_bytes("x-queue-type");
            argument.value.kind = AMQP_FIELD_KIND_UTF8;
            argument.value.value.bytes = amqp_cstring_bytes("quorum");
        } else {
            argument.key = amqp_cstring_bytes("x-max-priority");
            argument.value.kind = AMQP_FIELD_KIND_I32;
            argument.value.value.i32 = 7;
        }
        return argument;
    }
};

}  // namespace keelway::mq
