#pragma once
// Page 1: the profiles of the main account (its connections, one folder each,
// named "<number>_<type>" in the account's folder). A profile of either type
// is added through a sheet, removed, and given a new password and save flag;
// each change acts at once on the connections and on disk, so `save` has
// nothing to write.
#include "SettingsViewControllerBase.h"

#include <QMap>
#include <QStringList>

class AccountsListModel;
class AccountsTableView;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Platform {
class PlistValue;
}

class AccountsSettingsViewController final : public SettingsViewControllerBase {
    Q_OBJECT
public:
    static constexpr int kOwnProtocolType = 0;
    static constexpr int kOscarType = 1;

    explicit AccountsSettingsViewController(SettingsHost& host, QWidget* parent = nullptr);
    ~AccountsSettingsViewController() override;
    QSize sizeHint() const override;

    const QString& mainAccountID() const { return _mainAccountID; }
    const QStringList& profilesIdentifiers() const { return _profilesIdentifiers; }
    const QMap<QString, QString>& profilesLogins() const { return _profilesLogins; }
    const QStringList& profileTypes() const { return _profileTypes; }

    // ---- the lists ----
    // A click on a row of either list.
    void tableViewDidClickTableColumn(AccountsTableView* table);
    AccountsTableView* profilesTableView() const { return _profilesTableView; }
    AccountsTableView* profilesTypesTableView() const { return _profilesTypesTableView; }
    AccountsListModel* profilesModel() const { return _profilesModel; }

    // ---- adding, removing, connecting ----
    void addProfile();
    // Opens the sheet for a profile of the type (0 own protocol, 1 OSCAR).
    void addProfileWithCommunicationType(int type);
    // The sheet's buttons; OK ends it only with a login and a password.
    void sheetDidEndSuccessfully();
    void sheetDidCancel();
    void sheetDidEnd(int returnCode);
    // One more than the largest profile number in the account's folder (1 when none).
    int nextAvaliableProfileNumber() const;
    void connectProfileWithID(const QString& connectionId);
    bool disconnectProfileWithID(const QString& connectionId);
    void removeProfile();

    // ---- the password editor ----
    void savePassword();
    void renewPassword();
    void renewPasswordForProfileWithID(const QString& connectionId);

    QWidget* profileEditorView() const { return _profileEditorView; }
    QLineEdit* profileEmailTextField() const { return _profileEmailTextField; }
    QLabel* profileEmailLabel() const { return _profileEmailLabel; }
    QLineEdit* renewedProfilePasswordTextField() const { return _renewedProfilePasswordTextField; }
    QCheckBox* savePasswordButton() const { return _savePasswordButton; }
    QPushButton* applyPasswordButton() const { return _applyPasswordButton; }
    QPushButton* addProfileButton() const { return _addProfileButton; }
    QPushButton* removeProfileButton() const { return _removeProfileButton; }
    QDialog* profileWindow() const { return _profileWindow; }
    QLabel* profileTypeLabel() const { return _profileTypeLabel; }
    QLabel* profileLoginLabel() const { return _profileLoginLabel; }
    QLineEdit* profileLoginTextField() const { return _profileLoginTextField; }
    QLineEdit* profilePasswordTextField() const { return _profilePasswordTextField; }
    QPushButton* okOnProfileWindowButton() const { return _okOnProfileWindowButton; }

private:
    void buildControls();
    void buildProfileWindow();
    void loadProfiles();
    QString accountFolder() const;
    bool isOscarProfile(int row) const;
    QVariant profileData(int row, int role) const;
    QVariant typeData(int row, int role) const;
    void clickProfileRow(int row);
    // Writes the new profile's file in a new owner-only folder; on failure the
    // folder goes again and the error is shown.
    bool writeNewProfile(const QString& folder, const Platform::PlistValue& user);

    QString _mainAccountID;
    QStringList _profilesIdentifiers;
    QMap<QString, QString> _profilesLogins;
    QStringList _profileTypes;
    int _chosenType = kOwnProtocolType;

    AccountsTableView* _profilesTableView = nullptr;
    AccountsTableView* _profilesTypesTableView = nullptr;
    AccountsListModel* _profilesModel = nullptr;
    AccountsListModel* _typesModel = nullptr;
    QPushButton* _addProfileButton = nullptr;
    QPushButton* _removeProfileButton = nullptr;
    QLabel* _gradientPlaceHolderImageView = nullptr;
    QWidget* _profileEditorView = nullptr;
    QLabel* _profileEmailLabel = nullptr;
    QLineEdit* _profileEmailTextField = nullptr;
    QLabel* _renewedProfilePasswordLabel = nullptr;
    QLineEdit* _renewedProfilePasswordTextField = nullptr;
    QCheckBox* _savePasswordButton = nullptr;
    QPushButton* _applyPasswordButton = nullptr;
    QDialog* _profileWindow = nullptr;
    QLabel* _profileTypeImageView = nullptr;
    QLabel* _profileTypeLabel = nullptr;
    QLabel* _profileLoginLabel = nullptr;
    QLineEdit* _profileLoginTextField = nullptr;
    QLabel* _profilePasswordLabel = nullptr;
    QLineEdit* _profilePasswordTextField = nullptr;
    QPushButton* _okOnProfileWindowButton = nullptr;
    QPushButton* _cancelOnProfileWindowButton = nullptr;
};
