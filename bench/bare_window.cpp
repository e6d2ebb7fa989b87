// The yardstick for the program's cold start: a bare Qt main window showing a 256-row table,
// nothing else. Run it through bench/cold_start.sh as the program is run. Its cells read
// "COM1" and so on, or the text given (Chinese text, say, to weigh a CJK font).
#include <QApplication>
#include <QMainWindow>
#include <QTableWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString text = argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral(" %1") : QStringLiteral("COM%1");
    QMainWindow window;
    auto* table = new QTableWidget(256, 4, &window);
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column)
            table->setItem(row, column, new QTableWidgetItem(text.arg(row + 1)));
    }
    window.setCentralWidget(table);
    window.resize(800, 600);
    window.show();
    return application.exec();
}
