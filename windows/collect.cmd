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
rem with another exit code, gave no report, or wrote a line too long for cmd to read (about
rem 8,191 characters). Closed Ports lines hold 25 pairs each; a report with more closed ports
rem has several. The file is written under a temporary name and then renamed, so a reader
rem never sees half of it.
rem
rem The report is data here: only its lines that hold a "(" (group headers and failed ports,
rem never the long "Required ports" and "Closed Ports" lines) are read, every double quote in
rem them becomes ', and each is written out through a FOR variable, never run or expanded.
rem No text goes through CALL's arguments, which CALL would expand a second time (a "%" in a
rem folder's name).
rem
rem Exit code: 0 when the file is in FOLDER; 1 when FOLDER is missing or could not be written,
rem and the file went to %LOCALAPPDATA%\portcheck\<COMPUTERNAME>.txt instead; 2 when no FOLDER
rem is given.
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

rem A cmd that drops a "%" from a name (a batch file's line that gives a "%" not as "%%", or
rem Wine's cmd) hands this script a folder that does not exist; say so rather than "not found".
if not exist "%~f0" (
    set "code=9009"
    set "reason=this script's own folder as cmd gave it does not exist (a lost percent sign in its name?): %~dp0"
    goto deliver
)
if not exist "%exe%" (
    set "code=9009"
    set "reason=portcheck.exe not found in %~dp0"
    goto deliver
)
rem cmd gives 9009 when it could not start the program at all; the program was there a moment
rem ago (a share that answered late, a busy machine), so it is started again, three times at most.
set /a starts=0
:run_portcheck
set /a starts+=1
"%exe%" <NUL >"%report%" 2>nul
set "code=%errorlevel%"
if "%code%"=="9009" if %starts% lss 3 goto run_portcheck
if not exist "%report%" (
    set "reason=cannot write the report to %work%"
    goto deliver
)
rem The lines with a "(" only: the "Required ports" and "Closed Ports" lines grow with the
rem number of ports, past what cmd reads in one line. A line that is still too long ends the
rem loop below early (or is cut); the last line, this run's own end mark, tells.
set "selected=%work%\selected.txt"
set "closed_file=%work%\closed.txt"
set "mark=portcheck-end-%stamp%"
find "(" <"%report%" >"%selected%" 2>nul
>>"%selected%" echo(
>>"%selected%" echo %mark%
set "read_whole="
set /a failed=0
set "closed="
for /f "usebackq tokens=1,2,3,*" %%a in ("%selected%") do (
    set "first=%%a"
    set "second=%%b"
    set "third=%%c"
    set "rest=%%d"
    call :report_line
)
call :flush_closed
rem Whether FIND found a line is told by the size of what it wrote, not by its exit code.
set "found=%work%\found.txt"
find "Closed Ports: " <"%report%" >"%found%" 2>nul
for %%s in ("%found%") do if %%~zs gtr 0 set "status=Blocked"
find "Everything ok!" <"%report%" >"%found%" 2>nul
if not "%status%"=="Blocked" for %%s in ("%found%") do if %%~zs gtr 0 set "status=Ok"
if not defined read_whole (
    set "status=NoReport"
    set "reason=portcheck.exe's report has a line too long for cmd to read (about 8191 characters)"
    if "%code%"=="0" goto deliver
)
if "%status%"=="Blocked" if %failed% equ 0 (
    set "status=NoReport"
    set "reason=portcheck.exe's report names closed ports but no failed port"
    if "%code%"=="0" goto deliver
)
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
set "temporary=%folder%\%name%.%stamp%.tmp"
set "final=%target%"
call :write_result
if not errorlevel 1 goto done
rem The share cannot be written: keep the result on this machine, and say so by the exit code.
set "local=%LOCALAPPDATA%"
if not defined local set "local=%TEMP%"
set "local=%local%\portcheck"
if not exist "%local%\" mkdir "%local%" 2>nul
set "why=could not write %target%"
if not exist "%folder%\" set "why=no folder %folder%: a lost percent sign in its name?"
set "reason=%reason% (%why%)"
if "%status%"=="Ok" set "reason=%why%"
if "%status%"=="Blocked" set "reason=%why%"
set "temporary=%local%\%name%.%stamp%.tmp"
set "final=%local%\%name%.txt"
call :write_result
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
rem Double quotes become ' first; then every expansion stands inside quotes, and text is
rem written through a FOR variable. No parenthesized blocks: a ")" in a line would end one.
:report_line
if "%first%"=="%mark%" set "read_whole=1"
if "%first%"=="%mark%" exit /b 0
if defined first set "first=%first:"='%"
if defined second set "second=%second:"='%"
if defined third set "third=%third:"='%"
if defined rest set "rest=%rest:"='%"
if not defined third if defined second if "%second:~0,1%%second:~-1%"=="()" set "host=%second:~1,-1%"
if not "%first%"=="Port" exit /b 0
if not "%third%"=="->" exit /b 0
if not "%rest:~0,8%"=="FAILED (" exit /b 0
for /f "delims=" %%v in ("Failed: %host%:%second% %rest:~8,-1%") do >>"%failures%" echo %%v
set /a failed+=1
if defined closed set "closed=%closed%, %host%:%second%"
if not defined closed set "closed=%host%:%second%"
set /a in_line=failed %% 25
if %in_line% equ 0 call :flush_closed
exit /b 0

rem flush_closed: writes the pairs gathered in closed as one Closed Ports line.
:flush_closed
if not defined closed exit /b 0
for /f "delims=" %%v in ("Closed Ports: %closed%") do >>"%closed_file%" echo %%v
set "closed="
exit /b 0

rem write_result: writes the result to the file named in temporary and renames it to final,
rem replacing that. Errorlevel 1 when either step failed; nothing is left at temporary then.
rem The names come in variables, not as CALL's arguments, which CALL would expand again.
:write_result
del /f /q "%temporary%" >nul 2>&1
for /f "delims=" %%v in ("Computer: %name%") do >"%temporary%" echo %%v
if not exist "%temporary%" exit /b 1
for /f "delims=" %%v in ("User: %USERDOMAIN%\%USERNAME%") do >>"%temporary%" echo %%v
for /f "delims=" %%v in ("Time: %DATE% %TIME%") do >>"%temporary%" echo %%v
if defined code (>>"%temporary%" echo Exit code: %code%) else >>"%temporary%" echo Exit code: none
>>"%temporary%" echo Status: %status%
if defined reason for /f "delims=" %%v in ("Reason: %reason%") do >>"%temporary%" echo %%v
if "%status%"=="Blocked" if defined work if exist "%failures%" type "%failures%" >>"%temporary%"
if "%status%"=="Blocked" if defined work if exist "%closed_file%" type "%closed_file%" >>"%temporary%"
if not exist "%temporary%" exit /b 1
move /y "%temporary%" "%final%" >nul 2>&1
if not exist "%temporary%" exit /b 0
del /f /q "%temporary%" >nul 2>&1
exit /b 1
