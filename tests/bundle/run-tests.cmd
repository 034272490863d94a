@echo off
rem run-tests.cmd [NAME...]: runs the test programs of this folder (or only
rem those named), one line each, then a summary of the programs passed,
rem failed and skipped; exit code 0 when none failed, 1 otherwise. Each
rem program's output is kept in %TEMP%\vessory-tests\NAME.log.
rem
rem The tests need classes registered for the current user: the automation
rem server, the recorder as the command of the shell verbs they run, and for
rem the programs on the recording browser double that double as the
rem WebBrowser control. They are written under HKCU\Software\Classes (no
rem administrator rights needed), or under HKEY_CLASSES_ROOT where that root
rem does not show the user's classes, and every key is put back as it was at
rem the end, whatever the programs answered; a run that was cut short is put
rem back at the next start. The README lists the keys. Only cmd's own
rem commands and reg.exe are used.
setlocal EnableExtensions DisableDelayedExpansion

set "here=%~dp0"
set "only="
if not "%~1"=="" set "only= %* "
set "work=%TEMP%\vessory-tests"
if not exist "%work%\" mkdir "%work%"
if exist "%work%\" goto :have_work
echo run-tests: cannot make the folder "%work%"
exit /b 2
:have_work
set "restore=%work%\restore.txt"
set "VESSORY_RECORDER_LOG=%work%\shellrecorder.log"
rem The 32-bit registry view, which the 32-bit test programs read.
set "reg=reg.exe"
if exist "%SystemRoot%\SysWOW64\reg.exe" set "reg=%SystemRoot%\SysWOW64\reg.exe"

if exist "%restore%" echo run-tests: putting back the keys of a run that was cut short
if exist "%restore%" call :restore_keys

call :choose_classes_root
echo run-tests: classes under %classes%

set "server_clsid={6D3B7A2E-41C8-4F0B-9E5A-2C71D0B4A913}"
set "browser_clsid={8856F961-340A-11D0-A96B-00C04FD705A2}"
set "recorder=\"%here%shellrecorder.exe\""
set /a saved=0
type nul >"%restore%"
call :save_key Tarnwell.Vessory.Server2
call :save_key CLSID\%server_clsid%
call :save_key Folder\shell\explore\command
call :save_key Folder\shell\find\command
call :save_key Directory\shell\find\command
call :save_key .qltprint
call :save_key quillet.printtest
call :save_key CLSID\%browser_clsid%\InprocServer32
call :save_key Shell.Explorer\CLSID

set "value=Vessory automation server"
call :set_default Tarnwell.Vessory.Server2
call :set_default CLSID\%server_clsid%
set "value=%server_clsid%"
call :set_default Tarnwell.Vessory.Server2\CLSID
set "value=Tarnwell.Vessory.Server2"
call :set_default CLSID\%server_clsid%\ProgID
set "value=\"%here%vessory_automation_server.exe\""
call :set_default CLSID\%server_clsid%\LocalServer32
rem The verbs' %%1 written on the line itself: a value's %%1 is not passed
rem through a variable, which some cmd implementations expand again.
"%reg%" add "%classes%\Folder\shell\explore\command" /ve /d "%recorder% explore \"%%1\"" /f >nul 2>&1
call :written Folder\shell\explore\command
"%reg%" add "%classes%\Folder\shell\find\command" /ve /d "%recorder% find \"%%1\"" /f >nul 2>&1
call :written Folder\shell\find\command
"%reg%" add "%classes%\Directory\shell\find\command" /ve /d "%recorder% find \"%%1\"" /f >nul 2>&1
call :written Directory\shell\find\command
set "value=quillet.printtest"
call :set_default .qltprint
"%reg%" add "%classes%\quillet.printtest\shell\print\command" /ve /d "%recorder% print \"%%1\"" /f >nul 2>&1
call :written quillet.printtest\shell\print\command

set /a passed=0, failed=0, skipped=0, cases_passed=0, cases_failed=0, cases_skipped=0
pushd "%here%"
call :run host_tests
call :run hollin_tests
call :run quillet_library_tests
call :run quillet_script_tests
rem On the platform's own WebBrowser control.
call :run tolvanedll_smoke_tests
rem On the recording double.
set "value=%here%recording_browser.dll"
call :set_default CLSID\%browser_clsid%\InprocServer32
"%reg%" add "%classes%\CLSID\%browser_clsid%\InprocServer32" /v ThreadingModel /d Apartment /f >nul 2>&1
call :written CLSID\%browser_clsid%\InprocServer32
set "value=%browser_clsid%"
call :set_default Shell.Explorer\CLSID
call :run tolvanedll_tests
call :run tolvane_folder_tests
call :run tolvanedll_header_test
popd

call :restore_keys
echo.
echo %passed% programs passed, %failed% failed, %skipped% skipped (cases: %cases_passed% passed, %cases_failed% failed, %cases_skipped% skipped)
if %failed% gtr 0 exit /b 1
exit /b 0

rem ---------------------------------------------------------------------------
rem Writes a probe key under HKCU\Software\Classes: where HKEY_CLASSES_ROOT
rem shows it, the user's classes are read and the tests' keys go there.
:choose_classes_root
set "classes=HKCR"
set "probe=Vessory.TestBundle.Probe"
"%reg%" add "HKCU\Software\Classes\%probe%" /ve /d probe /f >nul 2>&1
if errorlevel 1 goto :eof
"%reg%" query "HKCR\%probe%" >nul 2>&1
if not errorlevel 1 set "classes=HKCU\Software\Classes"
"%reg%" delete "HKCU\Software\Classes\%probe%" /f >nul 2>&1
goto :eof

rem :save_key KEY (below the classes root) notes in the restore list how to
rem put it back: delete the first part of its path that does not exist, or
rem import the key as it is now.
:save_key
set "key=%~1"
set "part="
set "missing="
for %%p in ("%key:\=" "%") do call :find_missing "%%~p"
if defined missing goto :save_missing
set /a saved+=1
"%reg%" export "%classes%\%key%" "%work%\saved-%saved%.reg" /y >nul 2>&1
if errorlevel 1 goto :save_failed
>>"%restore%" echo import %classes%\%key% %work%\saved-%saved%.reg
goto :eof
:save_missing
>>"%restore%" echo delete %classes%\%missing%
goto :eof
:save_failed
echo run-tests: cannot save %classes%\%key%
goto :eof

:find_missing
if defined missing goto :eof
if defined part (set "part=%part%\%~1") else set "part=%~1"
"%reg%" query "%classes%\%part%" >nul 2>&1
if errorlevel 1 set "missing=%part%"
goto :eof

rem :set_default KEY: %value% as KEY's default value.
:set_default
"%reg%" add "%classes%\%~1" /ve /d "%value%" /f >nul 2>&1
call :written %1
goto :eof

rem :written KEY: says so when the reg add before it failed. (No "||" after
rem a redirection: not every cmd implementation honours it there.)
:written
if errorlevel 1 echo run-tests: cannot write %classes%\%~1
goto :eof

rem Carries out the restore list, then removes it and the saved keys.
:restore_keys
for /f "usebackq tokens=1,2,*" %%a in ("%restore%") do call :restore_one %%a %%b "%%c"
del /q "%restore%" "%work%\saved-*.reg" >nul 2>&1
goto :eof

:restore_one
"%reg%" delete "%~2" /f >nul 2>&1
if not "%~1"=="import" goto :eof
"%reg%" import "%~3" >nul 2>&1
if errorlevel 1 echo run-tests: cannot put back %~2 from "%~3"
goto :eof

rem :run NAME runs NAME.exe, prints its line and counts it.
:run
set "name=%~1"
if not defined only goto :run_chosen
call set "rest=%%only: %name% =%%"
if "%rest%"=="%only%" goto :eof
:run_chosen
set "log=%work%\%name%.log"
if exist "%here%%name%.exe" goto :run_it
echo skipped  %name% (not in this folder)
set /a skipped+=1
goto :eof
:run_it
"%here%%name%.exe" --gtest_brief=1 >"%log%" 2>&1
set "status=%errorlevel%"
set /a n_passed=0, n_failed=0, n_skipped=0
for /f "usebackq tokens=1-5" %%a in ("%log%") do if "%%a"=="[" if "%%c"=="]" call :count %%b "%%d" "%%e"
set /a cases_passed+=n_passed, cases_failed+=n_failed, cases_skipped+=n_skipped
if not "%status%"=="0" goto :run_failed
if not "%n_passed%"=="0" goto :run_passed
if "%n_skipped%"=="0" goto :run_passed
set /a skipped+=1
echo skipped  %name% (%n_skipped% cases skipped)
goto :eof
:run_failed
set /a failed+=1
echo FAILED   %name% (exit code %status%, %n_failed% cases failed; log: "%log%")
goto :eof
:run_passed
set /a passed+=1
if "%n_skipped%"=="0" echo passed   %name% ^(%n_passed% cases^)
if not "%n_skipped%"=="0" echo passed   %name% ^(%n_passed% cases, %n_skipped% skipped: see its log^)
goto :eof

rem gtest's brief output: "[  FAILED  ] Suite.Case (N ms)" for each failed
rem case, then "[  PASSED  ] N tests." and "[  SKIPPED ] N tests.".
:count
set "unit=%~3"
if "%~1"=="FAILED" if "%unit:~0,1%"=="(" set /a n_failed+=1
if not "%unit:~0,4%"=="test" goto :eof
if "%~1"=="PASSED" set /a n_passed=%~2
if "%~1"=="SKIPPED" set /a n_skipped=%~2
goto :eof
