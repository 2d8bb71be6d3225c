#pragma once
// Options of an image to send.

class IChatImageOptions {
public:
    virtual ~IChatImageOptions() = default;
    virtual double compressionQuality() const = 0;
    virtual void setCompressionQuality(double quality) = 0;
};
