#pragma once
// The check of a group or chatroom id where it enters (from the app, the server, a stanza, the
// store): non-empty and made only of the characters ids are made of, ASCII letters, digits and
// "-". Anything else ("/", "@", "_", spaces, controls, non-ASCII) is refused, so an id can stand
// in a JID's user part, a key, a file or a REST path segment unchanged.
#include <cstdint>
#include <string>
#include <string_view>

bool isValidGroupId(std::string_view groupId);

// A new group's id: the creation time in milliseconds since 1970, then six random digits. Two
// members creating in the same millisecond draw apart; within one process an id is never handed
// out twice (a draw that repeats an id of the same millisecond is drawn again). All digits, as
// the ids made by the time alone were.
std::string newGroupId(std::int64_t milliseconds);
