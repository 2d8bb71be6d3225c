// A screen that takes the chat engine from its singleton: the screen check refuses it.
#pragma once
inline void send() { TessaVo::sharedInstance()->chatManager(); }
