@echo off
rem merge-reports.cmd FOLDER
rem
rem Merges the files that collect.cmd wrote into FOLDER, one per machine, into
rem FOLDER\portcheck-reports.csv: a header row, then one row per machine with its name (the
rem file's), the time, the user, portcheck's exit code, the status, the closed ports and the
rem reasons (each failed port with its failure text, or why there is no report).
rem
rem The machines' users wrote those files: their text is only ever data here. No line of a
rem file is run or expanded as a command (no "call" with it, no delayed expansion), and double
rem quotes are taken out of every value, so that each field of the CSV stays one field.
setlocal EnableExtensions DisableDelayedExpansion
set "folder=%~1"
if not defined folder goto usage
if "%folder:~-1%"=="\" set "folder=%folder:~0,-1%"
if not exist "%folder%\" (
    echo merge-reports.cmd: no folder "%folder%" 1>&2
    exit /b 1
)
set "csv=%folder%\portcheck-reports.csv"
set "temporary=%folder%\portcheck-reports.%RANDOM%%RANDOM%.tmp"
>"%temporary%" echo "Computer","Time","User","ExitCode","Status","ClosedPorts","Reasons"
if not exist "%temporary%" (
    echo merge-reports.cmd: cannot write in "%folder%" 1>&2
    exit /b 1
)
set /a rows=0
rem From inside the folder: a UNC folder gets a drive letter for the while.
pushd "%folder%"
for %%f in (*.txt) do (
    set "file=%%~ff"
    set "computer=%%~nf"
    call :merge_file
)
popd
move /y "%temporary%" "%csv%" >nul 2>&1
if exist "%temporary%" (
    del /f /q "%temporary%" >nul 2>&1
    echo merge-reports.cmd: cannot replace "%csv%" 1>&2
    exit /b 1
)
echo %rows% machines in "%csv%"
exit /b 0

:usage
echo usage: merge-reports.cmd FOLDER 1>&2
echo Merges FOLDER\*.txt, as collect.cmd writes them, into FOLDER\portcheck-reports.csv. 1>&2
exit /b 2

rem merge_file: one row for the machine whose file is in file (its name in computer).
:merge_file
set "row_time="
set "row_user="
set "row_code="
set "row_status="
set "row_closed="
set "row_reasons="
set "computer=%computer:"=%"
for /f "usebackq tokens=1,* delims=:" %%a in ("%file%") do (
    set "key=%%a"
    set "value=%%b"
    call :merge_line
)
>>"%temporary%" echo "%computer%","%row_time%","%row_user%","%row_code%","%row_status%","%row_closed%","%row_reasons%"
set /a rows+=1
exit /b 0

rem merge_line: a "Key: value" line of a machine's file, in key and value. Each value is made
rem free of double quotes first; then it is only ever expanded inside a pair of quotes.
:merge_line
if not defined key exit /b 0
if not defined value exit /b 0
set "key=%key:"=%"
set "value=%value:"=%"
if not defined value exit /b 0
if "%value:~0,1%"==" " set "value=%value:~1%"
if "%key%"=="Time" set "row_time=%value%"
if "%key%"=="User" set "row_user=%value%"
if "%key%"=="Exit code" set "row_code=%value%"
if "%key%"=="Status" set "row_status=%value%"
if "%key%"=="Closed Ports" set "row_closed=%value%"
if not "%key%"=="Reason" if not "%key%"=="Failed" exit /b 0
if defined row_reasons set "row_reasons=%row_reasons%; %value%"
if not defined row_reasons set "row_reasons=%value%"
exit /b 0
