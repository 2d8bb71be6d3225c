# A screen reaches the app server and the chat engine only through the member's session and its
# typed clients: no file of a screen folder includes the request layer or the engine's facade, or
# calls a singleton of either. Run at configure over the screen folders, and by the layer tests
# over a screen that breaks the rule.
#   cmake -DFILES=<file>;<file>... -P ScreenCheck.cmake   (or include() it and call kq_screen_check)
set(KQ_SCREEN_FORBIDDEN_INCLUDES
  "api/transport/" "TessaVo.h" "Utility/IMCommon/XMPPManager.h")
set(KQ_SCREEN_FORBIDDEN_CALLS
  "TessaVo::sharedInstance" "XMPPManager::sharedInstance" "DownloadManager::" "RequestManager::"
  "membercorner::get" "membercorner::post")

# Sets <out> to the broken rules, one line per file and rule ("" when none).
function(kq_screen_check out)
  set(found "")
  foreach(file ${ARGN})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      foreach(bad ${KQ_SCREEN_FORBIDDEN_INCLUDES})
        string(FIND "${line}" "\"${bad}" at)
        if(NOT at EQUAL -1)
          list(APPEND found "${file}: includes ${bad}")
        endif()
      endforeach()
    endforeach()
    file(READ ${file} body)
    foreach(bad ${KQ_SCREEN_FORBIDDEN_CALLS})
      string(FIND "${body}" "${bad}" at)
      if(NOT at EQUAL -1)
        list(APPEND found "${file}: calls ${bad}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED FILES)
  kq_screen_check(broken ${FILES})
  if(broken)
    string(REPLACE ";" "\n" broken "${broken}")
    message(FATAL_ERROR "a screen reaches the server or the engine around the session:\n${broken}")
  endif()
endif()
