#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
