#include "corvaneapp.h"

CCorvaneApp::CCorvaneApp() = default;
CCorvaneApp::~CCorvaneApp() = default;

bool CCorvaneApp::OnInit() { return InitInstance() != FALSE; }

int CCorvaneApp::OnExit() { return ExitInstance(); }

BOOL CCorvaneApp::InitInstance() { return FALSE; }

int CCorvaneApp::ExitInstance() { return wxApp::OnExit(); }

BOOL CCorvaneApp::ProcessCommandLine() { return TRUE; }

void CCorvaneApp::RouteThreadMessage(UINT, WPARAM, LPARAM) {}
