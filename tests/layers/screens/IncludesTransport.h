// A screen that speaks to the app server around its client: the screen check refuses it.
#pragma once
#include "api/transport/DownloadManager.h"
