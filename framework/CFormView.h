#pragma once
// A view laid out as a form in dialog units: its size, its menus, its message boxes, and the
// set-up that runs once the form is first shown.

#include "controls/AppMessageBox.h"
#include "controls/DialogUnits.h"
#include "framework/CView.h"

namespace mavo {

class CFormView : public CView {
    Q_OBJECT
public:
    // The form's size in dialog units.
    CFormView(CDocument* document, QSize formSize, QWidget* parent = nullptr);
    ~CFormView() override;

    QList<QMenu*> Menus() const override { return m_menus; }
    QSize sizeHint() const override;
    // Message boxes of this form and its dialogs; tests put their own in place.
    virtual void SetMessageBoxFunction(MessageBoxFunction show) { m_showMessage = std::move(show); }

protected:
    // Runs once, after the first paint: queued, so a message box never opens inside a paint.
    virtual void OnInitialUpdate() = 0;
    void paintEvent(QPaintEvent* event) override;

    // Gives the form the font its template is laid out for; the units place its controls.
    DialogUnits TemplateUnits() { return DialogUnits::ForTemplate(this); }
    void ShowMessage(const QString& text) { m_showMessage(this, text); }
    const MessageBoxFunction& MessageBox() const { return m_showMessage; }
    // The form's menus, owned by it.
    void SetMenus(QList<QMenu*> menus) { m_menus = std::move(menus); }

private:
    QSize m_formSize;
    QList<QMenu*> m_menus;
    MessageBoxFunction m_showMessage;
    bool m_bPaintSeen = false;
};

}  // namespace mavo
