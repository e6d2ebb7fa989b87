#pragma once
// An IPv4 address in four fields of 0 to 255, each of which may be blank.

#include <QFrame>

#include <array>
#include <cstdint>

class QLineEdit;

namespace mavo {

class CIPAddressCtrl : public QFrame {
    Q_OBJECT
public:
    explicit CIPAddressCtrl(QWidget* parent = nullptr);

    // Packs the fields, the first into the most significant byte (blank fields count as 0),
    // and answers how many fields are filled.
    int GetAddress(std::uint32_t& address) const;
    // Fills all four fields.
    void SetAddress(std::uint32_t address);
    void ClearAddress();
    bool IsBlank() const;
    QLineEdit* Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int IndexOf(QObject* field) const;
    void FocusField(int index, bool selectAll);
    void OnFieldEdited(int index);

    std::array<QLineEdit*, 4> m_fields{};
};

}  // namespace mavo
