#pragma once
// Avatar addresses: a contact id and an avatar type give the picture's URL
// and a URL gives them back; only ids of the configured domains have one.
#include <QString>
#include <QStringList>

struct AvatarSettings;

// Avatar types, passed everywhere with the contact id.
enum AvatarType : int { kAvatarTypeSmall = 1, kAvatarTypeStandard = 2, kAvatarTypeLarge = 3 };

class AvatarCommon final {
public:
    explicit AvatarCommon(const AvatarSettings& settings);

    // name = the text before the first "@"; domain = the label between that
    // "@" and the next "."; false, outputs untouched, when either is missing.
    static bool parseEmail(const QString& email, QString* name, QString* domain);

    // True only when the whole text after the first "@" is one of the
    // domains (exact, case-sensitive).
    bool isEmailValid(const QString& email) const;

    // <base>/<label>/<name>/<suffix of the type>, label and name
    // percent-encoded; any type but 1 and 3 counts as 2. Empty when the id
    // has no non-empty name or label.
    QString pathFromEmail(const QString& email, int avatarType) const;

    // The reverse. The type is always set (0 when the URL names none); the
    // id only when the URL has a label and a name under the base (false
    // otherwise).
    bool emailFromPath(const QString& path, QString* email, int* avatarType) const;

private:
    QString _base;
    QStringList _domains;
    QString _topLevelSuffix;
};
