#pragma once

#include "cefclient_messages.pb.h"

// An empty window message for the window `windowId`.
inline cefclient_messages::windowMessage messageFor(int windowId)
{
    cefclient_messages::windowMessage message;
    message.set_window_id(windowId);
    return message;
}
