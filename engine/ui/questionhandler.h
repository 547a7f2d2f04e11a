// Shows the engine's questions (EngineMessageBox) on the user-interface
// thread. The asking thread waits alone and gives up when one of its stop or
// cancel events fires (GetQuestionStopEvents).
#pragma once

// Installs the handler; the application calls it once at start-up.
void InstallEngineQuestionHandler();
