#pragma once
// The JPEG quality of an image to send (0 until set; 0 counts as 1.0 when re-encoding).
#include <atomic>

#include "ChatService/KQChatManager/types/IChatImageOptions.h"

class KQChatImageOptions : public IChatImageOptions {
public:
    double compressionQuality() const override;
    void setCompressionQuality(double quality) override;

private:
    std::atomic<double> compressionQuality_{0};
};
