#pragma once
// The property grid of the "Properties View" pane: a two-column tree ("Property", "Value") of
// the selected node's properties, grouped, edited through a model so that tests drive it as the
// item delegate does. A combo-box value keeps its choices and the chosen index (-1 none).

#include <QStandardItemModel>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QTreeView;

namespace vx {
class CBdButton;
class CMenuIgObject;
class CNamedObject;
class CVxObject;
}  // namespace vx

namespace vx::ui {

class CPropertiesWnd;

// The properties of one kind of node.
class CNodeProperty {
public:
    virtual ~CNodeProperty() = default;
    virtual void Fill(CNamedObject* object, CPropertiesWnd& grid) = 0;
    // A value changed; property names its row.
    virtual void OnPropertyChanged(const QString& property, QStandardItem* value) = 0;
};

// Combo boxes for values with choices, line edits for the others.
class CPropertyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};

class CPropertiesWnd : public QWidget {
public:
    static constexpr int kChoicesRole = Qt::UserRole;
    static constexpr int kIndexRole = Qt::UserRole + 1;

    explicit CPropertiesWnd(QWidget* parent = nullptr);
    ~CPropertiesWnd() override;

    // Shows the properties of the object for this project (null or a node without properties
    // empties the grid).
    void ShowObject(CNamedObject* object, CVxObject* project);
    CNamedObject* Shown() const { return shown_; }
    CNodeProperty* Property() const { return property_.get(); }

    QStandardItemModel* Model() { return &model_; }
    QTreeView* View() const { return view_; }
    // The value cell of the first row with this property name (groups included), or null.
    QStandardItem* Value(const QString& property) const;
    // The choices of a combo-box value.
    static QStringList Choices(const QStandardItem* value);

    // Rows the properties add: a group, a text value, a combo box.
    QStandardItem* AddGroup(const QString& name);
    QStandardItem* AddText(QStandardItem* group, const QString& name, const QString& text,
                           bool editable = true);
    QStandardItem* AddCombo(QStandardItem* group, const QString& name, const QStringList& choices,
                            int index);
    // Replaces a combo box's choices and index without telling the property.
    // Greys a row out (its name and its value) or makes it editable again.
    void SetRowEnabled(QStandardItem* value, bool enabled);
    void SetChoices(QStandardItem* value, const QStringList& choices, int index);

    // Told after every edit of the model, and of the project's new main playlist number.
    std::function<void(CNamedObject*)> OnEdited;
    std::function<void(int)> OnMainPlaylist;

private:
    void OnItemChanged(QStandardItem* item);

    QTreeView* view_ = nullptr;
    QStandardItemModel model_;
    CPropertyDelegate delegate_;
    std::unique_ptr<CNodeProperty> property_;
    CNamedObject* shown_ = nullptr;
    bool filling_ = false;
};

// The project: "Main Mpls".
class CDiscProperty : public CNodeProperty {
public:
    explicit CDiscProperty(std::function<void(int)> setMainPlaylist)
        : setMainPlaylist_(std::move(setMainPlaylist)) {}
    void Fill(CNamedObject* object, CPropertiesWnd& grid) override;
    void OnPropertyChanged(const QString& property, QStandardItem* value) override;

private:
    std::function<void(int)> setMainPlaylist_;
    CVxObject* project_ = nullptr;
};

// A menu: "Language" and its "Button Sound".
class CIgProperty : public CNodeProperty {
public:
    void Fill(CNamedObject* object, CPropertiesWnd& grid) override;
    void OnPropertyChanged(const QString& property, QStandardItem* value) override;

private:
    CMenuIgObject* menu_ = nullptr;
};

// A button: "Name", "ID", "AutoAction", "Type", "Parameter", "Rect", its "Route" and its
// "Button Sound".
class CButtonProperty : public CNodeProperty {
public:
    explicit CButtonProperty(CVxObject* project) : project_(project) {}
    void Fill(CNamedObject* object, CPropertiesWnd& grid) override;
    void OnPropertyChanged(const QString& property, QStandardItem* value) override;

private:
    // The choices of "Parameter" for a type.
    QStringList Parameters(int type) const;
    int ParameterIndex(int type) const;
    // The choices of "Mark": the marks of a Chapter button's playlist.
    QStringList Marks() const;
    void FillParameter();
    // Stores a sound number (-1 none) in a state of the button.
    void SetSound(int state, int sound);

    CVxObject* project_ = nullptr;
    CBdButton* button_ = nullptr;
    CPropertiesWnd* grid_ = nullptr;
    std::vector<CBdButton*> pageButtons_;
};

// A page or a button overlap group: its "Name".
class CNameProperty : public CNodeProperty {
public:
    explicit CNameProperty(CVxObject* project) : project_(project) {}
    void Fill(CNamedObject* object, CPropertiesWnd& grid) override;
    void OnPropertyChanged(const QString& property, QStandardItem* value) override;

private:
    CVxObject* project_;
    CNamedObject* object_ = nullptr;
};

// An episode's name (the logo and the background video keep theirs).
class CStoryProperty : public CNodeProperty {
public:
    explicit CStoryProperty(CVxObject* project) : project_(project) {}
    void Fill(CNamedObject* object, CPropertiesWnd& grid) override;
    void OnPropertyChanged(const QString& property, QStandardItem* value) override;

private:
    CVxObject* project_;
    CNamedObject* story_ = nullptr;
};

}  // namespace vx::ui
