@echo off
rem merge-reports.cmd FOLDER
rem
rem Runs Merge-PortcheckReports.ps1 (beside this script) on FOLDER in Windows PowerShell: it
rem merges the files that collect.cmd wrote there into FOLDER\portcheck-reports.csv, and says
rem there what is wrong with each entry that is not a machine's whole file. The folder is the
rem only thing handed over; this script reads no file. The execution policy RemoteSigned is asked
rem for this run only (a policy set by Group Policy stands above it); more options, such as
rem -CollectedAs User for files that a logon script wrote, are the PowerShell script's own.
setlocal EnableExtensions DisableDelayedExpansion
if "%~1"=="" goto usage
powershell.exe -NoLogo -NoProfile -NonInteractive -ExecutionPolicy RemoteSigned -File "%~dp0Merge-PortcheckReports.ps1" "%~1"
exit /b %errorlevel%

:usage
echo usage: merge-reports.cmd FOLDER 1>&2
echo Merges FOLDER\*.txt, as collect.cmd writes them, into FOLDER\portcheck-reports.csv. 1>&2
exit /b 2
