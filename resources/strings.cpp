// The program's string table.
#include "strtable.h"

namespace {
const StringResource kStrings[] = {
    {105, "Windows sockets initialization failed."},
    {57344, "Corvane"},
    {61593, " "},
    {61594, "Unable to open output file: %s"},
    {61595, "Unable to open input file: %s"},
    {61596, "There are no connection profiles to choose from.\r\n\r\n"
            "Would you like some sample profiles to be created?"},
    {61597, "Remove profile: %s?"},
    {61598, "Unable to create shortcut"},
    {61599, "A shortcut to '%s' has been created on the desktop."},
    {61600, "Unable to init OLE"},
    {61601, "Error accessing temp path: %s"},
    {61602, "Invalid URL specified on command line"},
    {61603, "%s has detected %i files in the path it uses for temporary files:\r\n\r\n%s\r\n\r\n"
            "Do you want to delete these files?"},
    {61604, "This item's size is %llu bytes.  Are you sure you want to QuickView this item?"},
    {61605, "Unable to view item"},
    {61606, "This item's size is %llu bytes.  Are you sure you want to open this item?"},
    {61607, "The maximum number of icons has been reached.\n\nPlease report this error."},
    {61609, "You have not specified an email address.\r\n\r\nIt is a good idea to specify an email address "
            "because 'anonymous' FTP sites usually require you to provide your email address for your login "
            "password.\r\n\r\nWould you like to specify an email address now?"},
    {61613, "Unable to start fpArchie"},
    {61616, "Version %s (Build %s)"},
    {61617, " All Folders"},
    {61618, " Contents of '%s'"},
    {61619, "Name"},
    {61620, "Description"},
    {61621, "Size"},
    {61622, "Owner"},
    {61623, "Group"},
    {61624, "Type"},
    {61625, "Permissions"},
    {61626, "Date"},
    {61627, "There is insufficient space available to download this file to the specified path:\r\n\r\n%s"},
    {61628, "%s transfer incomplete"},
    {61629, "%s transfer complete.  Received %llu bytes in %.2f seconds (%.0f bytes/sec)."},
    {61630, "Unable to connect to: %s  (%u Attempts)\r\n"},
    {61631, "Pausing %u seconds before retrying..."},
    {61632, "Connecting to: %s  (Attempt #%u)\r\n"},
    {61633, "Connecting to: %s\r\n"},
    {61634, "Error connecting to: %s\r\n"},
    {61635, "Connected to: %s\r\n"},
    {61636, "Error logging on to: %s\r\n"},
    {61637, "Connecting"},
    {61638, "Logging On"},
    {61639, "Listing Folder"},
    {61640, "Retrieving File"},
    {61641, "Renaming File"},
    {61642, "Creating Folder"},
    {61643, "Deleting File"},
    {61645, "Connection Closed\r\n"},
    {61646, "Connection Established\r\n"},
    {61647, "Awaiting Command"},
    {61654, "Cancel all pending transfers?"},
    {61655, "Connection attempt timed out\r\n"},
    {61657, "A file transfer is currently active.  Do you want to cancel the transfer?"},
    {61660, "Do you want to uninstall Corvane?"},
    {61661, "Unable to find the file kivo-setup.\r\n\r\nThis file is required to uninstall Corvane."},
    {61662, "Unable to move the file kivo-setup to the temporary directory.\r\n\r\nUnable to continue uninstall process!"},
    {61667, "%s (%llu of %llu bytes transferred)"},
    {61668, "%0.0f%s Sending %s"},
    {61669, "%0.0f%s Receiving %s"},
    {61670, "1 minute remaining"},
    {61671, "%i minutes remaining"},
    {61672, "1 second remaining"},
    {61673, "%i seconds remaining"},
    {61674, "%llu bytes/sec"},
    {61675, "To %s"},
    {61676, "Sending %s"},
    {61677, "Receiving %s"},
    {61678, "%s\r\n\r\nThis file appears to be a binary file and ASCII transfer mode is selected.\r\n\r\n"
            "Would you like to switch to BINARY transfer mode?"},
    {61715, "Please enter a positive integer."},
    {62000, "Reply too long; the connection is dropped\r\n"},
    {62001, "Command refused: it holds a line break or NUL character\r\n"},
    {62100, "The server named %s for the data connection; connecting to %s, the server's own address"},
    {62101, "Data connection from %s refused: only %s may connect"},
    {62102, "The server did not open the data connection in time"},
    {62310, "The server closed the connection %u times during the command; it is dropped\r\n"},
    {62311, "File to fetch refused: \"%s\" is not a plain file name\r\n"},
    {62320, "Name refused: \"%s\" is not a plain file name\r\n"},
    {62321, "Link not followed: %s leads into a folder already being downloaded\r\n"},
    {62322, "Folder left alone: %s lies more than %u folders deep\r\n"},
    {62323, "%s\r\n\r\nThis file was not opened: it is a program, a script or a desktop entry, and opening it "
            "could run it."},
    {62324, "%s did not arrive whole; the local file was left as it was\r\n"},
    {62330, "Corvane's help is not installed: the file %s is missing."},
    {62331, "Failed to open document %s."},
    {62332, "Failed to save document %s."},
    // The Transfer Manager's column headings.
    {61649, "Item"},
    {61650, "Site"},
    {61651, "From"},
    {61652, "To"},
    {61653, "Status"},
    {61664, "Progress"},
    {61665, "Bps"},
    {61644, "Do you want to attempt to resume the transfer of %s?\r\n\r\n(If you choose no the existing file will be "
            "overwritten)"},
};

struct Registrar {
    Registrar() { RegisterStringTable(kStrings, sizeof kStrings / sizeof kStrings[0]); }
};
}  // namespace

// Referenced by the string table so that the registration is always linked.
void RegisterBuiltinStrings() { static Registrar r; }
