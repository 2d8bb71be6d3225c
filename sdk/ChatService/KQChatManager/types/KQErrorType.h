#pragma once
// The client's error codes (1000 and above) and the server codes it raises itself.
// Where one code has several description keys, the constant follows the first key;
// 1001, 1021, 1023 and 1044 are never raised.
#include <cstdint>

enum KQErrorType : std::int64_t {
    KQErrorUnauthorized = 401,                   // "error.Unauthorized"
    KQErrorNotFound = 404,                       // "KQErrorNotFound", "KQErrorNotFound_User"
    KQErrorServerMaxCountExceeded = 500,         // "KQErrorServerMaxCountExceeded"
    KQErrorConfigInvalidAppKey = 1000,           // "KQErrorConfigInvalidAppKey"
    KQErrorNotLogin = 1002,                      // "KQErrorNotLogin", "KQErrorServerNotLogin"
    KQErrorServerNotReachable = 1003,            // "KQErrorServerNotReachable"
    KQErrorServerTimeout = 1004,                 // "KQErrorServerTimeout"
    KQErrorAuthenticationFailure = 1005,         // "KQErrorAuthenticationFailure"
    KQErrorAPNSRegistrationFailure = 1006,       // "KQErrorAPNSRegistrationFailure_Token", "..._Invalid"
    KQErrorDuplicatedAccount = 1007,             // "KQErrorDuplicatedAccount"
    KQErrorInsufficientPrivilege = 1008,         // "KQErrorInsufficientPrivilege", "KQErrorNotFound"
    KQErrorTooManyOperations = 1009,             // "KQErrorTooManyOperations_LoggedIn" and the other "_" forms
    KQErrorAttachmentNotFound = 1010,            // "KQErrorAttachmentNotFound"
    KQErrorLogUploadFailure = 1011,              // fixed text "上传失败"
    KQErrorAttachmentDownloadFailure = 1012,     // "KQErrorAttachmentDownloadFailure"
    KQErrorIllegalURI = 1013,                    // "KQErrorIllegalURI"
    KQErrorMessageInvalidNULL = 1014,            // "KQErrorMessageInvalidNULL"
    KQErrorMessageContainSensitiveWords = 1015,  // "KQErrorMessageContainSensitiveWords"
    KQErrorMessageFailedBeLimited = 1016,        // "KQErrorMessageFailedBeLimited"
    KQErrorMessageFailedInBlacklist = 1017,      // "KQErrorMessageFailedInBlacklist"
    KQErrorGroupInvalidIDNULL = 1018,            // "KQErrorGroupInvalidIDNULL"
    KQErrorGroupJoined = 1019,                   // "KQErrorGroupJoined"
    KQErrorGroupJoinNeedRequired = 1020,         // "KQErrorGroupJoinNeedRequired"
    KQErrorGroupInvalidRequired = 1022,          // "KQErrorGroupInvalidRequired"
    KQErrorGroupAddOccupantFailure = 1024,       // "KQErrorGroupAddOccupantFailure"
    KQErrorInvalidUsername = 1025,               // "KQErrorInvalidUsername"
    KQErrorInvalidUsernameNULL = 1026,           // "KQErrorInvalidUsernameNULL"
    KQErrorInvalidUsernameChinese = 1027,        // "KQErrorInvalidUsernameChinese"
    KQErrorInvalidPasswordNULL = 1028,           // "KQErrorInvalidPasswordNULL"
    KQErrorInvalidPasswordChinese = 1029,        // "KQErrorInvalidPasswordChinese"
    KQErrorApnsInvalidOption = 1030,             // "KQErrorApnsInvalidOption"
    KQErrorHasFetchedBuddyList = 1031,           // "KQErrorHasFetchedBuddyList"
    KQErrorBlockBuddyFailure = 1032,             // "KQErrorBlockBuddyFailure"
    KQErrorUnblockBuddyFailure = 1033,           // "KQErrorUnblockBuddyFailure"
    KQErrorCallRemoteOffline = 1034,             // "KQErrorCallRemoteOffline"
    KQErrorCallInvalidId = 1035,                 // "KQErrorCallInvalidId"
    KQErrorCallConnectFailure = 1036,            // "KQErrorCallConnectFailure"
    KQErrorExisted = 1037,                       // "KQErrorExisted"
    KQErrorInitFailure = 1038,                   // "KQErrorInitFailure"
    KQErrorNetworkNotConnected = 1039,           // "KQErrorNetworkNotConnected"
    KQErrorFailure = 1040,                       // "error.UpgradeDatabaseFailed", "KQErrorFailure_Registration", ...
    KQErrorFeatureNotImplemented = 1041,         // "KQErrorFeatureNotImplemented"
    KQErrorRequestRefused = 1042,                // "KQErrorRequestRefused"
    KQErrorChatroomInvalidIDNULL = 1043,         // "KQErrorChatroomInvalidIDNULL"
    KQErrorChatroomNotJoined = 1045,             // "KQErrorChatroomNotJoined"
    KQErrorCallNetworkCheckFailure = 1046,       // empty text
    KQErrorCallNetworkTooSlow = 1047,            // empty text
    KQErrorOpenDatabaseFailed = 1500,            // "error.OpenDatabaseFailed"
};
