#pragma once
// The About box: the program's name and version, the maker's notice and web address.

#include <QDialog>

class QPushButton;

namespace mavo {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kMakerAddress = "https://example.com/mavo_config";

    explicit CAboutDlg(QWidget* parent);

    QPushButton* LinkButton() const { return m_linkButton; }

private:
    QPushButton* m_linkButton;
};

}  // namespace mavo
