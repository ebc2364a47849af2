#pragma once
#include <QString>

// Listener of the downloader; every operation is optional.
class DataDownloaderEventDelegate {
public:
    virtual ~DataDownloaderEventDelegate() = default;
    // A download finished with a picture, now in the store.
    virtual void ddDidAvatarUpdated(const QString& url) { (void)url; }
    // Every finished request, also those answered from the store.
    virtual void ddDidFinishRequest(bool success, const QString& url)
    {
        (void)success;
        (void)url;
    }
};
