/*
 * Keeps one quality value in an atomic, so getter and setter need no lock.
 */
#include "ChatService/KQChatManager/types/KQChatImageOptions.h"

double KQChatImageOptions::compressionQuality() const { return compressionQuality_.load(); }

void KQChatImageOptions::setCompressionQuality(double quality) { compressionQuality_.store(quality); }
