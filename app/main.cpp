/*
 * Creates the Qt application before the program's own object, and returns 1 when that object
 * cannot start.
 */
#include "app/Cmavo_configApp.h"
#include "ports/LumoDriver.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    mavo::Cmavo_configApp app(mavo::LoadLumoLibrary());
    if (!app.InitInstance(QApplication::arguments()))
        return 1;
    return app.ExitInstance(QApplication::exec());
}
