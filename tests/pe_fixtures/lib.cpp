// A DLL with one export.
extern "C" __declspec(dllexport) int kesp_fixture_answer() { return 42; }
