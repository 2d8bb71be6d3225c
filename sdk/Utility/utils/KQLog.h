#pragma once
// The messaging client's log macros. Every line starts with "<file>::<method> -- ": the
// source file's name without folder and extension, and the enclosing function's name.
//
//   KQLog("failed to write %s.", path.c_str());         // error flag: system log, console, files
//   KQLogStatistic("send %s %.f", messageId, elapsed);  // statistics files only
//   KQLogDebug("stored %s", messageId);                 // debug flag, only when debug lines are on
#include <string_view>

#include "Utility/utils/KQLogServer.h"

namespace kq_log_detail {

// "sdk/ChatService/KQChatManager/internal/DirectoryUtils.cpp" -> "DirectoryUtils", at compile time.
consteval std::string_view fileStem(std::string_view path) {
    if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (auto dot = path.find_last_of('.'); dot != std::string_view::npos && dot != 0) path = path.substr(0, dot);
    return path;
}

}  // namespace kq_log_detail

#define KQLog(...) \
    KQLogServer::logLine(KQLogFlagError, ::kq_log_detail::fileStem(__FILE__), __func__, __VA_ARGS__)
#define KQLogStatistic(...) \
    KQLogServer::logLine(KQLogFlagStatistic, ::kq_log_detail::fileStem(__FILE__), __func__, __VA_ARGS__)
#define KQLogDebug(...)                                                                                  \
    do {                                                                                                 \
        if (KQLogServer::debugLinesEnabled())                                                            \
            KQLogServer::logLine(KQLogFlagDebug, ::kq_log_detail::fileStem(__FILE__), __func__, __VA_ARGS__); \
    } while (false)
