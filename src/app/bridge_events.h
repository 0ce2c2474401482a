#pragma once

#include "app/bridge_internal.h"

namespace kelvra::bridge {

// Turns an authorized GET /api/events connection into a text/event-stream that receives every
// event of the router's bus until the page goes away.
void open_event_stream(BridgeServer::Impl& server, beast::tcp_stream stream);

}  // namespace kelvra::bridge
