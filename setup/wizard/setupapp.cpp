#include "setupapp.h"

#include "uiquestion.h"
#include "uninstall.h"

namespace {

UINT IconOf(SetupMessageKind kind) {
    switch (kind) {
    case SetupMessageKind::Information: return MB_ICONINFORMATION;
    case SetupMessageKind::Warning: return MB_ICONEXCLAMATION;
    case SetupMessageKind::Error: return MB_ICONSTOP;
    }
    return MB_ICONINFORMATION;
}

}  // namespace

CString ClosingReport(bool finished, const RegistrationReport& report) {
    if (!finished) return "Corvane setup was NOT completed successfully!";
    if (report.Complete()) return "Corvane setup completed successfully!";
    return "Corvane setup was NOT completed successfully!\r\n\r\n" + DescribeRegistrationFailures(report).str();
}

int RunSetup(const CString& commandLine, const SetupRunOptions& options) {
    if (IsUninstallCommand(commandLine)) {
        UninstallEnvironment env;
        env.message = [](const CString& text, SetupMessageKind kind) {
            AskOnUiThread({text, kSetupTitle, MB_OK | IconOf(kind)});
        };
        env.systemFolder = options.paths.systemDir;
        env.ownFile = options.ownFile;
        const UninstallReport report = RunUninstall(commandLine, env);
        return report.outcome == UninstallOutcome::Done && report.failures.empty() ? 0 : 1;
    }

    FinishAction finish = options.finish;
    if (!finish) {
        const CString systemDir = options.paths.systemDir;
        finish = [systemDir](const CString& installDir, const RegistrationChoices& choices) {
            return RegisterInstallation(installDir, systemDir, choices);
        };
    }
    bool finished;
    RegistrationReport report;
    {
        auto* wizard = new SetupWizard(options.paths, finish);
        finished = wizard->Run();
        report = wizard->FinishReport();
        wizard->Destroy();
    }
    const bool complete = finished && report.Complete();
    AskOnUiThread({ClosingReport(finished, report), kSetupTitle,
                   MB_OK | (complete ? MB_ICONINFORMATION : MB_ICONEXCLAMATION)});
    return complete ? 0 : 1;
}
