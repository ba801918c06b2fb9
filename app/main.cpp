#include "app/MainWindow.h"

int main(int argc, char** argv) { return app::RunDesktop(argc, argv); }
