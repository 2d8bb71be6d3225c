/*
 * Joins the archive names to the current documents folder and hands out the one instance whose
 * atomic flags the import's queue and the main thread share without a lock.
 */
#include "phone/QQFirstSectionHelper.h"

#include "platform/NeverDestroyed.h"
#include "platform/foundation/Home.h"

QQFirstSectionHelper& QQFirstSectionHelper::sharedHelper() {
    static platform::NeverDestroyed<QQFirstSectionHelper> helper;  // the import's queue may outlive exit
    return *helper;
}

std::string QQFirstSectionHelper::contactsPath() const { return platform::Home::documentsPath() + "/" + kContactsFile; }
std::string QQFirstSectionHelper::searchSourcePath() const {
    return platform::Home::documentsPath() + "/" + kSearchSourceFile;
}
std::string QQFirstSectionHelper::invitationPath() const {
    return platform::Home::documentsPath() + "/" + kInvitationFile;
}

// Clears the flags one after another, not as one atomic step.
void QQFirstSectionHelper::reset() {
    completed_ = false;
    firstAppeared_ = false;
    opened_ = false;
}
