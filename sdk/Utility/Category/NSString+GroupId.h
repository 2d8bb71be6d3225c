#pragma once
// The check of a group or chatroom id where it enters (from the app, the server, a stanza, the
// store): non-empty and made only of the characters ids are made of, ASCII letters, digits and
// "-". Anything else ("/", "@", "_", spaces, controls, non-ASCII) is refused, so an id can stand
// in a JID's user part, a key, a file or a REST path segment unchanged.
#include <string_view>

bool isValidGroupId(std::string_view groupId);
