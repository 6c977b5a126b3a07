@echo off
rem collect.cmd FOLDER
rem
rem Runs portcheck.exe from this script's own folder (a logon script starts in a UNC folder,
rem which cmd cannot use as its current folder) and writes this machine's result to
rem FOLDER\<COMPUTERNAME>.txt, replacing the one before: a header, then portcheck's report whole.
rem
rem     Computer: PC-0042
rem     User: CORP\alice
rem     Time: <date> <time>
rem     Exit code: 0
rem     Status: Blocked
rem     Report:
rem     <the report, as portcheck.exe wrote it>
rem
rem Status is Ok (the report says "Everything ok!"), Blocked (it has a "Closed Ports: " line) or
rem NoReport, with a Reason line: portcheck.exe not found, blocked by policy, ended with another
rem exit code, or gave no report. Merge-PortcheckReports.ps1 reads the report itself.
rem
rem No text of the report or of a name is ever parsed here. The report goes into the file by
rem TYPE; the status comes from portcheck's exit code and FIND's exit code. The computer name is
rem looked at only where a cmd of its own expands it with delayed expansion, after that cmd has
rem parsed its line, and it is used as a file name only when it holds nothing but the letters,
rem digits and hyphens of a DNS host label, at most 15 (NetBIOS), and is no device name (CON,
rem NUL, COM1...). Any other name (Windows allows "! % ^ & ( )" in one, which are cmd's
rem metacharacters) gives the file the name "name-" and 16 hex digits of the SHA-256 of the name,
rem which certutil computes, and the file a "Name check:" line with the reason and a
rem "Name given:" line with the name in hex (its UTF-16LE bytes, after a "name-" prefix). The
rem user name, which the user can set, and the time are written the same way, by a cmd of their
rem own; the other values are this script's own words and numbers.
rem
rem Exit code: 0 when the file is in FOLDER; 1 when FOLDER is missing or could not be written,
rem or a folder of the file's name is in the way, and the file went to
rem %LOCALAPPDATA%\portcheck\<NAME>.txt instead, its Reason saying why; 2 when no FOLDER is given.
setlocal EnableExtensions DisableDelayedExpansion
set "folder=%~1"
if not defined folder goto usage
if "%folder:~-1%"=="\" set "folder=%folder:~0,-1%"
set "exe=%~dp0portcheck.exe"
rem certutil from Windows' own folder, never one from the current folder or the PATH.
set "certutil=%SystemRoot%\System32\certutil.exe"
set "code="
set "status=NoReport"
set "reason="
set "name="
set "name_check="
set "given="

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
set "name=name-unchecked-%stamp%"
set "name_check=not checked: no folder for it in %TEMP%"
set "reason=cannot make a folder in %TEMP%"
goto deliver
:have_work
set "report=%work%\report.txt"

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
if not "%code%"=="0" goto exit_reason
rem FIND ends with 0 when a line holds the text, 1 when none does (FINDSTR would do the same on
rem Windows; Wine's ends with 0 either way).
find "Closed Ports: " <"%report%" >nul 2>&1
if not errorlevel 1 (
    set "status=Blocked"
    goto deliver
)
find "Everything ok!" <"%report%" >nul 2>&1
if not errorlevel 1 (
    set "status=Ok"
    goto deliver
)
set "reason=portcheck.exe gave no report"
goto deliver
:exit_reason
set "reason=portcheck.exe ended with exit code %code%"
if "%code%"=="1" set "reason=portcheck.exe ended with exit code 1: Windows Sockets could not start"
if "%code%"=="5" set "reason=portcheck.exe was not allowed to run: access denied (5)"
if "%code%"=="1260" set "reason=portcheck.exe is blocked by policy (1260)"
if "%code%"=="4551" set "reason=portcheck.exe is blocked by the code integrity policy (4551)"

:deliver
call :check_name
set "temporary=%folder%\%name%.%stamp%.tmp"
set "final=%folder%\%name%.txt"
set "why="
if not exist "%folder%\*" set "why=no folder %folder%: a lost percent sign in its name?"
if defined why goto keep_locally
call :write_result
if not defined why goto done
:keep_locally
rem The share cannot be written: keep the result on this machine, and say so by the exit code.
set "local=%LOCALAPPDATA%"
if not defined local set "local=%TEMP%"
set "local=%local%\portcheck"
if not exist "%local%\*" mkdir "%local%" 2>nul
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

rem check_name: sets name to COMPUTERNAME when that is a name this script writes as it is;
rem otherwise to a name derived from it, with the reason in name_check and the name in hex in
rem %work%\given.hex. The name is written by a cmd of its own, whose line is parsed before
rem !COMPUTERNAME! is expanded, and then only looked at by FOR's delimiters (a line of allowed
rem characters only gives no token) and by its file's size; the checked line is the only text
rem that "%" expands.
:check_name
if defined name exit /b 0
if not defined COMPUTERNAME (
    set "name=name-none-%stamp%"
    set "name_check=the computer name is empty; this name is made for this run only"
    exit /b 0
)
rem The redirection stands first: a cmd that gets a line with blanks after the quotes (Wine's)
rem writes them too.
>"%work%\name.txt" cmd /d /v:on /c "echo name-!COMPUTERNAME!"
set "bad="
for /f "usebackq delims=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-" %%x in ("%work%\name.txt") do set "bad=1"
if defined bad (
    set "name_check=the computer name holds characters other than letters, digits and -"
    goto derive_name
)
rem FOR skips a line that begins with ";" (after a line feed in the name): the first line,
rem written again, must be the whole file.
set "line="
for /f "usebackq delims=" %%x in ("%work%\name.txt") do if not defined line set "line=%%x"
if not defined line set "line=-"
>"%work%\line.txt" echo %line%
for %%a in ("%work%\name.txt") do for %%b in ("%work%\line.txt") do if not %%~za==%%~zb set "name_check=the computer name holds a line end"
if defined name_check goto derive_name
rem "name-", at most 15 characters and CR LF: 22 bytes.
for %%a in ("%work%\name.txt") do if %%~za gtr 22 set "name_check=the computer name is longer than 15 characters"
if defined name_check goto derive_name
set "name=%line:~5%"
for %%d in (CON PRN AUX NUL COM0 COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 LPT0 LPT1 LPT2 LPT3 LPT4 LPT5 LPT6 LPT7 LPT8 LPT9) do if /i "%name%"=="%%d" set "name_check=the computer name is a device name"
if not defined name_check exit /b 0
:derive_name
rem certutil -hashfile and -encodehex, as Microsoft's page for certutil gives them: the digest
rem on the second line of its output, which is used only when FOR's delimiters found nothing
rem but hex digits and blanks in it (written again by a cmd of its own, as the name was).
set "name=name-unknown-%stamp%"
>"%work%\given.txt" cmd /d /u /v:on /c "echo name-!COMPUTERNAME!"
"%certutil%" -hashfile "%work%\given.txt" SHA256 >"%work%\hash.out" 2>nul
set "digest="
for /f "usebackq skip=1 delims=" %%h in ("%work%\hash.out") do if not defined digest set "digest=%%h"
>"%work%\hash.txt" cmd /d /v:on /c "echo !digest!"
set "digest="
set "bad="
for /f "usebackq delims=0123456789abcdefABCDEF " %%x in ("%work%\hash.txt") do set "bad=1"
for %%a in ("%work%\hash.txt") do if %%~za lss 34 set "bad=1"
if not defined bad for /f "usebackq delims=" %%h in ("%work%\hash.txt") do if not defined digest set "digest=%%h"
if defined digest set "digest=%digest: =%"
if defined digest set "name=name-%digest:~0,16%"
if not defined digest set "name_check=%name_check%; certutil gave no digest, so this name is made for this run only"
"%certutil%" -encodehex "%work%\given.txt" "%work%\given.hex" 12 >nul 2>&1
set "bad="
if exist "%work%\given.hex" for /f "usebackq delims=0123456789abcdefABCDEF" %%x in ("%work%\given.hex") do set "bad=1"
if exist "%work%\given.hex" if not defined bad set "given=%work%\given.hex"
exit /b 0

rem write_result: writes the result to the file named in temporary and renames it to final,
rem replacing that. Sets why when either step failed; nothing is left at temporary then. A
rem folder of the final name is in the way of MOVE, which would put the file inside it. A
rem folder is told by "\*" (Wine's cmd finds "FILE\" too).
:write_result
if exist "%final%\*" (
    set "why=a folder %final% is in the way"
    exit /b 0
)
del /f /q "%temporary%" >nul 2>&1
>"%temporary%" echo Computer: %name%
if not exist "%temporary%" (
    set "why=could not write %final%"
    exit /b 0
)
>>"%temporary%" cmd /d /v:on /c "echo User: !USERDOMAIN!\!USERNAME!& echo Time: !DATE! !TIME!"
if defined code (>>"%temporary%" echo Exit code: %code%) else >>"%temporary%" echo Exit code: none
>>"%temporary%" echo Status: %status%
if defined reason for /f "delims=" %%v in ("Reason: %reason%") do >>"%temporary%" echo %%v
if defined name_check for /f "delims=" %%v in ("Name check: %name_check%") do >>"%temporary%" echo %%v
if defined given (
    <nul >>"%temporary%" set /p "=Name given: "
    type "%given%" >>"%temporary%"
    >>"%temporary%" echo.
)
>>"%temporary%" echo Report:
if defined work if exist "%report%" type "%report%" >>"%temporary%"
move /y "%temporary%" "%final%" >nul 2>&1
if exist "%final%\*" (
    del /f /q "%final%\%name%.%stamp%.tmp" >nul 2>&1
    set "why=a folder %final% is in the way"
    exit /b 0
)
if not exist "%temporary%" exit /b 0
del /f /q "%temporary%" >nul 2>&1
set "why=could not write %final%"
exit /b 0
