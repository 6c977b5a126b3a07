@echo off
rem merge-reports.cmd FOLDER
rem
rem Merges the files that collect.cmd wrote into FOLDER, one per machine, into
rem FOLDER\portcheck-reports.csv: a header row, then one row per machine with its name (the
rem file's), the time, the user, portcheck's exit code, the status, the closed ports, the
rem reasons (each failed port with its failure text, or why there is no report) and Check:
rem empty for a file as collect.cmd writes it, otherwise what is wrong with it - a Computer
rem line that names another machine than the file's name, a field that is missing, a Status
rem that collect.cmd never writes, a line too long for cmd to read (about 8,191 characters),
rem values left out because the row would grow too long for cmd, or a file name outside cmd's
rem code page (cmd writes each such character as "?"; the rows stay apart by a number). Every
rem file that has a Check is named again at the end of the output.
rem
rem The machines' users may write those files: their text is only ever data here. No line of
rem a file is run or expanded as a command (no CALL with it, no delayed expansion), double
rem quotes are taken out of every value, so that each field of the CSV stays one field, and a
rem cell that begins with =, +, -, @ or a tab gets a leading ' so that a spreadsheet shows it
rem as text and never takes it for a formula.
setlocal EnableExtensions DisableDelayedExpansion
set "folder=%~1"
if not defined folder goto usage
if "%folder:~-1%"=="\" set "folder=%folder:~0,-1%"
if not exist "%folder%\" (
    echo merge-reports.cmd: no folder "%folder%" 1>&2
    exit /b 1
)
set "csv=%folder%\portcheck-reports.csv"
set "stamp=%RANDOM%%RANDOM%"
set "temporary=%folder%\portcheck-reports.%stamp%.tmp"
rem Each file is read from a copy that ends with this run's own end mark: a line too long for
rem cmd ends the reading early, and the mark then is never seen.
set "copy=%TEMP%\portcheck-merge-%stamp%.copy"
set "flagged=%TEMP%\portcheck-merge-%stamp%.flagged"
set "written_file=%TEMP%\portcheck-merge-%stamp%.name"
set "mark=portcheck-end-%stamp%"
set "pad=````````````````````````````````````````````````````````````````````````````````````````````````````"
set "pad=%pad%%pad%%pad%%pad%%pad%%pad%%pad%%pad%%pad%"
>"%temporary%" echo "Computer","Time","User","ExitCode","Status","ClosedPorts","Reasons","Check"
if not exist "%temporary%" (
    echo merge-reports.cmd: cannot write in "%folder%" 1>&2
    exit /b 1
)
del /f /q "%flagged%" >nul 2>&1
set /a rows=0
set /a flagged_rows=0
set /a unwritable=0
rem From inside the folder: a UNC folder gets a drive letter for the while.
pushd "%folder%"
for %%f in (*.txt) do (
    set "file=%%~ff"
    set "computer=%%~nf"
    call :merge_file
)
popd
del /f /q "%copy%" "%written_file%" >nul 2>&1
move /y "%temporary%" "%csv%" >nul 2>&1
if exist "%temporary%" (
    del /f /q "%temporary%" "%flagged%" >nul 2>&1
    echo merge-reports.cmd: cannot replace "%csv%" 1>&2
    exit /b 1
)
echo %rows% machines in "%csv%"
if %flagged_rows% gtr 0 (
    echo %flagged_rows% of them with a Check, which says what is wrong:
    type "%flagged%"
)
del /f /q "%flagged%" >nul 2>&1
exit /b 0

:usage
echo usage: merge-reports.cmd FOLDER 1>&2
echo Merges FOLDER\*.txt, as collect.cmd writes them, into FOLDER\portcheck-reports.csv. 1>&2
exit /b 2

rem merge_file: one row for the machine whose file is in file (its name in computer).
:merge_file
set "row_name="
set "row_time="
set "row_user="
set "row_code="
set "row_status="
set "row_closed="
set "row_reasons="
set "check="
set "read_whole="
set /a left_out=0
set /a reasons_size=0
set /a closed_size=0
set "computer=%computer:"=%"
>"%copy%" type "%file%" 2>nul
>>"%copy%" echo(
>>"%copy%" echo %mark%
for /f "usebackq tokens=1,* delims=:" %%a in ("%copy%") do (
    set "key=%%a"
    set "value=%%b"
    call :merge_line
)
if not defined read_whole set "check=%check%; a line too long for cmd: the rest is not read"
if not defined row_name set "check=%check%; no Computer line"
rem The name as cmd writes it in its code page, as collect.cmd wrote it in the Computer line:
rem cmd holds names in Unicode, but writes a character outside its code page as "?". Two such
rem names may read alike; each gets a number of its own. (The "=" keeps FOR from taking a name
rem that begins with ";" for a comment.)
for /f "delims=" %%v in ("=%computer%") do >"%written_file%" echo %%v
set "written="
for /f "usebackq delims=" %%v in ("%written_file%") do set "written=%%v"
if not "%written%"=="=%computer%" set /a unwritable+=1
if not "%written%"=="=%computer%" set "check=%check%; a name outside cmd's code page, each ? another character (name %unwritable% of these)"
if defined written set "written=%written:~1%"
if defined row_name if /i not "%row_name%"=="%written%" set "check=%check%; its Computer line names %row_name%"
if not defined row_user set "check=%check%; no User line"
if not defined row_time set "check=%check%; no Time line"
if not defined row_code set "check=%check%; no Exit code line"
if not defined row_status set "check=%check%; no Status line"
set "known="
if "%row_status%"=="Ok" set "known=1"
if "%row_status%"=="Blocked" set "known=1"
if "%row_status%"=="NoReport" set "known=1"
if defined row_status if not defined known set "check=%check%; an unknown Status"
if %left_out% gtr 0 set "check=%check%; %left_out% lines not in this row, which would be too long for cmd: see the file"
if defined check set "check=%check:~2%"
set "cell=%computer%"
call :cell
set "computer=%cell%"
set "cell=%row_time%"
call :cell
set "row_time=%cell%"
set "cell=%row_user%"
call :cell
set "row_user=%cell%"
set "cell=%row_code%"
call :cell
set "row_code=%cell%"
set "cell=%row_status%"
call :cell
set "row_status=%cell%"
set "cell=%row_closed%"
call :cell
set "row_closed=%cell%"
set "cell=%row_reasons%"
call :cell
set "row_reasons=%cell%"
set "cell=%check%"
call :cell
set "check=%cell%"
>>"%temporary%" echo "%computer%","%row_time%","%row_user%","%row_code%","%row_status%","%row_closed%","%row_reasons%","%check%"
set /a rows+=1
if not defined check exit /b 0
set /a flagged_rows+=1
for /f "delims=" %%v in ("  %computer%.txt: %check%") do >>"%flagged%" echo %%v
exit /b 0

rem cell: the text in cell as a spreadsheet must show it: with a leading ' where it would
rem otherwise begin a formula.
:cell
if not defined cell exit /b 0
set "lead=%cell:~0,1%"
if "%lead%"=="=" set "cell='%cell%"
if "%lead%"=="+" set "cell='%cell%"
if "%lead%"=="-" set "cell='%cell%"
if "%lead%"=="@" set "cell='%cell%"
rem A leading tab, written without one in this file: FOR's default delimiters are the blank
rem and the tab, and "tokens=*" takes them off the front.
if "%lead%"==" " exit /b 0
if "%lead%"==";" exit /b 0
set "stripped="
for /f "tokens=*" %%v in ("%cell%") do set "stripped=%%v"
if not "%stripped%"=="%cell%" set "cell='%cell%"
exit /b 0

rem merge_line: a "Key: value" line of a machine's file, in key and value. Each value is made
rem free of double quotes (and of `, which stands for the end of the text in probe) first;
rem then it is only ever expanded inside a pair of quotes. Short fields keep 200 characters;
rem the closed ports and the reasons take values of at most 800 characters while they hold
rem fewer than about 2,400, so that a row stays within what cmd writes in one line. A length is
rem read at a place inside probe (the value with pad behind it), never past a text's end.
:merge_line
if not defined key exit /b 0
set "key=%key:"=%"
if "%key%"=="%mark%" set "read_whole=1"
if not defined value exit /b 0
set "value=%value:"=%"
if not defined value exit /b 0
set "value=%value:`='%"
if "%value:~0,1%"==" " set "value=%value:~1%"
if not defined value exit /b 0
set "probe=%value%%pad%"
set /a size=900
if "%probe:~800,1%"=="`" set /a size=800
if "%probe:~400,1%"=="`" set /a size=400
if "%probe:~200,1%"=="`" set /a size=200
if "%probe:~100,1%"=="`" set /a size=100
if "%key%"=="Closed Ports" goto merge_long
if "%key%"=="Reason" goto merge_long
if "%key%"=="Failed" goto merge_long
if %size% gtr 200 set /a left_out+=1
set "value=%value:~0,200%"
if "%key%"=="Computer" set "row_name=%value%"
if "%key%"=="Time" set "row_time=%value%"
if "%key%"=="User" set "row_user=%value%"
if "%key%"=="Exit code" set "row_code=%value%"
if "%key%"=="Status" set "row_status=%value%"
exit /b 0
:merge_long
if %size% gtr 800 set /a left_out+=1
if %size% gtr 800 set /a size=800
set "value=%value:~0,800%"
if "%key%"=="Closed Ports" goto merge_closed
set /a reasons_size+=size
if %reasons_size% gtr 2400 goto left_out
if defined row_reasons set "row_reasons=%row_reasons%; %value%"
if not defined row_reasons set "row_reasons=%value%"
exit /b 0
:merge_closed
set /a closed_size+=size
if %closed_size% gtr 2400 goto left_out
if defined row_closed set "row_closed=%row_closed%, %value%"
if not defined row_closed set "row_closed=%value%"
exit /b 0
:left_out
set /a left_out+=1
exit /b 0
