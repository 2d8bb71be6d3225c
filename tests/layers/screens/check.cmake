# The screen check refuses each fixture that breaks the rule and passes the one that keeps it.
#   cmake -DSOURCE_DIR=<project> -P check.cmake
include(${SOURCE_DIR}/cmake/ScreenCheck.cmake)
set(here ${SOURCE_DIR}/tests/layers/screens)
foreach(bad IncludesTransport.h CallsEngineSingleton.h)
  kq_screen_check(broken ${here}/${bad})
  if(NOT broken)
    message(SEND_ERROR "${bad}: the screen check lets it through")
  endif()
endforeach()
kq_screen_check(broken ${here}/ThroughSession.h)
if(broken)
  message(SEND_ERROR "ThroughSession.h: the screen check refuses a screen that keeps the rule: ${broken}")
endif()
