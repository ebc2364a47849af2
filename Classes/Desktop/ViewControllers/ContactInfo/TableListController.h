#pragma once
// A scrollable one-column list of entries that fits into a pop-up menu as the
// view of a QWidgetAction (the search form's countries, regions, cities and
// signs). The row under the mouse is highlighted; a press on a row reports its
// entry to the pick handler before the selection changes, and the owner then
// closes the menu.
//
// Entries are QVariants; a row shows stringValue(entry) when that accessor is
// set (a KeyValuePair's display name, say), else the entry's own text. With
// images on, each row carries imageForEntry(entry) at its left.
#include "Platform/QObjectOwner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariant>

#include <functional>

class QAbstractItemModel;
class QImage;
class QMenu;
class QWidgetAction;
class SelectableCell;
class TrackingTableView;

class TableListController final : public QObject {
    Q_OBJECT
public:
    using StringValue = std::function<QString(const QVariant& entry)>;
    using PickHandler = std::function<void(TableListController* controller, const QVariant& entry, int row)>;
    using ImageForEntry = std::function<QImage(TableListController* controller, const QVariant& entry)>;

    TableListController(const QRect& viewFrame, const QList<QVariant>& dataArray, QObject* parent = nullptr);
    ~TableListController() override;

    // The list, made on first use with the frame's size; owned by the controller.
    TrackingTableView* table();
    bool hasTable() const { return !_tableView.isNull(); }
    QAbstractItemModel* model() const;
    // A menu item holding the list, for the owner's pop-up menu (owned by the menu).
    QWidgetAction* menuAction(QMenu* menu);

    const QList<QVariant>& dataArray() const { return _dataArray; }
    void setDataArray(const QList<QVariant>& entries);
    const StringValue& stringValue() const { return _stringValue; }
    void setStringValue(StringValue accessor);
    bool isWithImage() const { return _isWithImage; }
    // Swaps the column's cell for an image-and-text one (or back) when the list exists.
    void setIsWithImage(bool withImage);
    // The pick callback; none: rows are still selected, nothing is reported.
    void setPickHandler(PickHandler handler) { _pickHandler = std::move(handler); }
    void setImageForEntry(ImageForEntry provider) { _imageForEntry = std::move(provider); }
    // Told of each row as it is painted, with its highlight (tests watch it).
    void setRowPaintHook(std::function<void(int row, bool highlighted)> hook) { _rowPaintHook = std::move(hook); }

    // The row's text.
    QString objectValueForRow(int row) const;
    // The column's current cell.
    SelectableCell* cell() const { return _cell; }

private:
    class Model;
    void usingNeedCellTypeForColumn();
    void shouldSelectRow(int row);
    void willDisplayCell(SelectableCell& cell, int row);

    QRect _tableFrame;
    QList<QVariant> _dataArray;
    StringValue _stringValue;
    bool _isWithImage = false;
    PickHandler _pickHandler;
    ImageForEntry _imageForEntry;
    std::function<void(int, bool)> _rowPaintHook;
    Model* _model = nullptr;
    QObjectOwner<TrackingTableView> _tableView;
    SelectableCell* _cell = nullptr;
};
