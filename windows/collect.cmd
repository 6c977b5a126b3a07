@echo off
rem collect.cmd FOLDER
rem
rem Runs portcheck.exe from this script's own folder (a logon script starts in a UNC folder,
rem which cmd cannot use as its current folder) and writes this machine's result to
rem FOLDER\<COMPUTERNAME>.txt, replacing the one before:
rem
rem     Computer: PC-0042
rem     User: CORP\alice
rem     Time: <date> <time>
rem     Exit code: 0
rem     Status: Blocked
rem     Failed: 198.51.100.10:37675 connection refused - port closed or rejected
rem     Closed Ports: 198.51.100.10:37675
rem
rem Status is Ok (every port open), Blocked (the Failed lines and Closed Ports say which and
rem why) or NoReport, with a Reason line: portcheck.exe not found, blocked by policy, ended
rem with another exit code, or gave no report. The file is written under a temporary name and
rem then renamed, so a reader never sees half of it.
rem
rem Exit code: 0 when the file is in FOLDER; 1 when FOLDER could not be written, and the file
rem went to %LOCALAPPDATA%\portcheck\<COMPUTERNAME>.txt instead; 2 when FOLDER is missing.
setlocal EnableExtensions DisableDelayedExpansion
set "folder=%~1"
if not defined folder goto usage
if "%folder:~-1%"=="\" set "folder=%folder:~0,-1%"
set "exe=%~dp0portcheck.exe"
set "name=%COMPUTERNAME%"
if not defined name set "name=unnamed"
set "code="
set "status=NoReport"
set "reason="
set "closed="
set "host="

rem A folder of its own for the report: mkdir fails when the name exists, so two runs that
rem share one %TEMP% never meet, and no older file can stand in for this run's report.
set /a tries=0
:make_work
set /a tries+=1
set "stamp=%RANDOM%%RANDOM%-%tries%"
set "work=%TEMP%\portcheck-%stamp%"
mkdir "%work%" 2>nul && goto have_work
if %tries% lss 20 goto make_work
set "work="
set "reason=cannot make a folder in %TEMP%"
goto deliver
:have_work
set "report=%work%\report.txt"
set "failures=%work%\failed.txt"

if not exist "%exe%" (
    set "code=9009"
    set "reason=portcheck.exe not found in %~dp0"
    goto deliver
)
"%exe%" <NUL >"%report%" 2>nul
set "code=%errorlevel%"
if not exist "%report%" (
    set "reason=cannot write the report to %work%"
    goto deliver
)
for /f "usebackq tokens=1,2,3,*" %%a in ("%report%") do (
    set "first=%%a"
    set "second=%%b"
    set "third=%%c"
    set "rest=%%d"
    call :report_line
)
if defined closed if "%closed:~-1%"==" " set "closed=%closed:~0,-1%"
if "%code%"=="0" (
    if "%status%"=="NoReport" set "reason=portcheck.exe gave no report"
    goto deliver
)
set "status=NoReport"
set "reason=portcheck.exe ended with exit code %code%"
if "%code%"=="1" set "reason=portcheck.exe ended with exit code 1: Windows Sockets could not start"
if "%code%"=="5" set "reason=portcheck.exe was not allowed to run: access denied (5)"
if "%code%"=="1260" set "reason=portcheck.exe is blocked by policy (1260)"
if "%code%"=="4551" set "reason=portcheck.exe is blocked by the code integrity policy (4551)"

:deliver
set "target=%folder%\%name%.txt"
call :write_result "%folder%\%name%.%stamp%.tmp" "%target%"
if not errorlevel 1 goto done
rem The share cannot be written: keep the result on this machine, and say so by the exit code.
set "local=%LOCALAPPDATA%"
if not defined local set "local=%TEMP%"
set "local=%local%\portcheck"
if not exist "%local%\" mkdir "%local%" 2>nul
set "reason=%reason% (could not write %target%)"
if "%status%"=="Ok" set "reason=could not write %target%"
if "%status%"=="Blocked" set "reason=could not write %target%"
call :write_result "%local%\%name%.%stamp%.tmp" "%local%\%name%.txt"
if defined work rd /s /q "%work%" 2>nul
exit /b 1
:done
if defined work rd /s /q "%work%" 2>nul
exit /b 0

:usage
echo usage: collect.cmd FOLDER 1>&2
echo Runs portcheck.exe and writes FOLDER\%%COMPUTERNAME%%.txt. 1>&2
exit /b 2

rem One line of the report, in first, second, third and rest (its first three words and the
rem rest). A group's header line, "  NAME (HOST)", sets the host of the port lines after it.
rem No parenthesized blocks here: a ")" in a line of the report would end one.
:report_line
if "%first%"=="Everything" if "%second%"=="ok!" set "status=Ok"
if not defined third if defined second if "%second:~0,1%%second:~-1%"=="()" set "host=%second:~1,-1%"
if "%first% %second%"=="Closed Ports:" set "status=Blocked"
if "%first% %second%"=="Closed Ports:" set "closed=%third% %rest%"
if not "%first%"=="Port" exit /b 0
if "%third%"=="->" if "%rest:~0,8%"=="FAILED (" >>"%failures%" echo Failed: %host%:%second% %rest:~8,-1%
exit /b 0

rem write_result TEMPORARY FINAL: writes the result to TEMPORARY and renames it to FINAL,
rem replacing FINAL. Errorlevel 1 when either step failed; nothing is left at TEMPORARY then.
:write_result
del /f /q "%~1" >nul 2>&1
for /f "delims=" %%v in ("%name%") do >"%~1" echo Computer: %%v
if not exist "%~1" exit /b 1
for /f "delims=" %%v in ("%USERDOMAIN%\%USERNAME%") do >>"%~1" echo User: %%v
for /f "delims=" %%v in ("%DATE% %TIME%") do >>"%~1" echo Time: %%v
if defined code (>>"%~1" echo Exit code: %code%) else >>"%~1" echo Exit code: none
>>"%~1" echo Status: %status%
if defined reason for /f "delims=" %%v in ("%reason%") do >>"%~1" echo Reason: %%v
if defined work if exist "%failures%" type "%failures%" >>"%~1"
if defined closed >>"%~1" echo Closed Ports: %closed%
if not exist "%~1" exit /b 1
move /y "%~1" "%~2" >nul 2>&1
if not exist "%~1" exit /b 0
del /f /q "%~1" >nul 2>&1
exit /b 1
