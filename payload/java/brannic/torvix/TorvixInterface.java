package brannic.torvix;

/**
 * The Java side of the Torvix Netscape Viewer: what scripts on a page see of the plug-in. The sample product only
 * reports its version and remembers the scene address a page asks for; the plug-in library does the drawing.
 */
public class TorvixInterface {
    public static final String VERSION = "3.3.0.27";

    private String sceneUrl = "";

    public String getVersion() {
        return VERSION;
    }

    /** Remembers the address of the scene to show; null clears it. */
    public synchronized void setScene(String url) {
        sceneUrl = url == null ? "" : url;
    }

    public synchronized String getScene() {
        return sceneUrl;
    }

    public static void main(String[] args) {
        System.out.println("Torvix Netscape Viewer interface " + VERSION);
    }
}
