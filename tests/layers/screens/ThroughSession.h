// A screen that reaches the server and the engine through its session: the screen check passes it.
#pragma once
#include "session/AppSession.h"
inline void send(AppSession& session) { session.chatManager(); }
