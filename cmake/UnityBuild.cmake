# Unity builds (CMAKE_UNITY_BUILD, on unless the cache says otherwise) compile several sources of
# a target as one, which roughly halves a clean build. The sources below keep helpers in their
# anonymous namespaces under names another source of the same target also uses, so each of them
# is compiled on its own.
set(KQ_UNITY_ALONE
  platform/i18n/TimeZone.cpp
  platform/foundation/Home.cpp
  platform/ui/UIAlertView.cpp
  sdk/ChatService/KQChatManager/internal/KQFileMessageBodyInternal.cpp
  sdk/ChatService/KQChatManager/types/KQMessage+WireJSON.cpp
  sdk/ChatService/KQChatManager/KQChatManager+GroupOperations.cpp
  sdk/ChatService/KQChatManager/KQChatManager+GroupQueries.cpp
  sdk/ChatService/KQChatManager/KQChatManager+Buddy.cpp
  sdk/ChatService/KQChatManager/KQChatManager+Download.cpp
  app/session/DatabaseManager.cpp
  app/chat/SettingsViewController.cpp
  tests/platform/ui/TablesTest.cpp
  tests/platform/ui/MeasurerTest.cpp
  tests/sdk/database/ConversationRowsTest.cpp
  tests/sdk/session/ReceiptTest.cpp
  tests/sdk/xmpp/XMPPStreamTest.cpp
  platform/services/ServiceCallLog.cpp
  sdk/ChatService/KQChatManager/internal/KQTextMessageBodyInternal.cpp
  sdk/ChatService/KQChatManager/KQChatManager+Send.cpp
  sdk/ChatService/KQChatManager/KQChatManager+Group.cpp
  sdk/ChatService/KQChatManager/KQChatManager+Login.cpp
  tests/peers/messaging/GroupRestTest.cpp
  tests/peers/messaging/RefusalTest.cpp
  tests/sdk/rest_peer/UserRegistrationPeerTest.cpp
  tests/peers/messaging/ServiceModulesTest.cpp
)
list(TRANSFORM KQ_UNITY_ALONE PREPEND ${CMAKE_SOURCE_DIR}/)
get_property(kq_fuzz_library_sources GLOBAL PROPERTY KQ_FUZZ_LIBRARY_SOURCES)
list(APPEND KQ_UNITY_ALONE ${kq_fuzz_library_sources})
# Source properties belong to a directory: set them in every directory that defines targets.
function(kq_all_dirs out dir)
  set(dirs ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kq_all_dirs(below ${sub})
    list(APPEND dirs ${below})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()
kq_all_dirs(kq_unity_dirs ${CMAKE_SOURCE_DIR})
set_source_files_properties(${KQ_UNITY_ALONE} DIRECTORY ${kq_unity_dirs}
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
