// tolvar-demo: the demonstration window of the bar indicator.
#include "Application.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    tolvar::Application->Initialize(argc, argv);
    tolvar::Application->CreateForm(tolvar::Form1);
    tolvar::Application->Run();
    return 0;
}
